/*
 * Turns a port's settings into the block of bytes that its kind of card takes as configuration.
 * buildConfig picks a layout by the family's kind, fills a zeroed struct through put and hands its
 * bytes to built. The PSA and YAM kinds also need a file, fetched through the caller's read
 * function, and these two can end in refused, which carries a message instead of a buffer. No
 * state is kept between calls.
 */
#include "engine/ports/card_config.h"

#include <cstring>

#include "common/protocol/byte_order.h"

namespace kvx {

namespace {

// A YAM configuration file larger than this holds more than any image the
// modem takes.
constexpr size_t kMaxYamFile = 1024 * 1024;
constexpr size_t kMaxYamLine = 79;

// Keeps the low 16 bits only, so -1 is stored as 0xFFFF and 65536 as 0.
void put(Word& w, int32_t v) {
  putLE16(w, uint16_t(v));
}

// Copies the struct exactly as it lies in memory, so reordering or resizing a field of a layout
// changes the bytes handed out. Callers start from a zeroed struct, which makes every field they
// leave alone read as zero.
template <typename T>
std::vector<uint8_t> bytesOf(const T& layout) {
  const auto* p = reinterpret_cast<const uint8_t*>(&layout);
  return std::vector<uint8_t>(p, p + sizeof layout);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// n hexadecimal digits at s[at]; -1 when one is not a digit.
long hexField(const std::string& s, size_t at, size_t n) {
  // There is no bounds check here: the caller must know that at + n lies within the string.
  long v = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = hexDigit(s[at + i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

ConfigBuild refused(SerialMessage m, std::string prefix = {}) {
  ConfigBuild b;
  b.message = m;
  b.prefix = std::move(prefix);
  return b;
}

ConfigBuild built(std::vector<uint8_t> buffer) {
  ConfigBuild b;
  b.buffer = std::move(buffer);
  b.ok = true;
  return b;
}

ConfigBuild buildPsa(const PortSettings& s, const ReadFile& read) {
  const std::string file = psaFirmwareFile(s.baud);
  if (file.empty()) return refused(card_messages::kPsaBaud);
  std::optional<std::string> image = read(file, kPsaFirmwareRead);
  if (!image) return refused(card_messages::kPsaFirmware, file);
  PsaConfig c{};
  put(c.comBase, comBaseValue(s.comBase));
  put(c.irq, s.irq);
  // A shorter image leaves zeros behind it, a longer one is cut to the field.
  std::memcpy(c.firmware, image->data(), std::min(image->size(), sizeof c.firmware));
  return built(bytesOf(c));
}

ConfigBuild buildYam(const PortSettings& s, const ReadFile& read) {
  // One byte more than the limit is asked for, so that a file of exactly 1048576 bytes passes and
  // a longer one shows itself by its size.
  std::optional<std::string> text = read(s.iniFile, kMaxYamFile + 1);
  if (!text) return refused(card_messages::kYamNotFound, s.iniFile);
  if (text->size() > kMaxYamFile) return refused(card_messages::kYamTooLarge);
  YamImage image = readYamImage(*text);
  if (!image.ok) return refused(image.message);
  YamConfig c{};
  c.irq = uint8_t(s.irq);
  put(c.comBase, comBaseValue(s.comBase));
  put(c.imageLength, int32_t(image.bytes.size()) - 1);
  // The copy relies on readYamImage refusing more than kYamImageBytes. An empty vector may have a
  // null data pointer, which memcpy must not get.
  if (!image.bytes.empty()) std::memcpy(c.image, image.bytes.data(), image.bytes.size());
  return built(bytesOf(c));
}

}  // namespace

// Reads hexadecimal with or without 0x and stops at the first other character: "0x3F8" and "3F8h"
// both give 1016. Text without digits gives 0, and of more than four digits the last four count.
uint16_t comBaseValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint32_t v = 0;
  for (; i < text.size() && hexDigit(text[i]) >= 0; ++i) v = v * 16 + uint32_t(hexDigit(text[i]));
  return uint16_t(v);
}

std::string psaFirmwareFile(int baud) {
  if (baud == 1200) return "FIRM1200.DSP";
  if (baud == 9600) return "FIRM9600.DSP";
  return "";
}

// Data bytes are joined in file order; a record's address must be hexadecimal but does not place
// them. Any failure drops what was gathered, so no partial image gets out.
YamImage readYamImage(const std::string& text) {
  YamImage out;
  auto fail = [&](SerialMessage m) {
    out.bytes.clear();
    out.message = m;
    return out;
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Removed before the length check, so a 79-character line with a CR LF ending still fits.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line is refused too, but a newline ending the file starts no further line.
    if (line.empty() || line[0] != ':') return fail(card_messages::kYamNotHex);
    // Deviation: a line longer than the file format's 79 characters is a
    // configuration file error, not the start of a second line.
    if (line.size() > kMaxYamLine || line.size() < 9) return fail(card_messages::kYamBadRecord);
    const long count = hexField(line, 1, 2);
    const long address = hexField(line, 3, 4);
    const long type = hexField(line, 7, 2);
    if (count < 0 || address < 0 || type < 0) return fail(card_messages::kYamBadRecord);
    // Type 1 does not end the reading; records after it are still taken.
    if (type == 1 || type == 2) continue;
    // Keeps the hexField calls below inside the line: a count of 16 needs at least 9 + 32 = 41
    // characters.
    if (type != 0 || line.size() < 9 + 2 * size_t(count)) return fail(card_messages::kYamBadRecord);
    for (long k = 0; k < count; ++k) {
      const long b = hexField(line, 9 + 2 * size_t(k), 2);
      if (b < 0) return fail(card_messages::kYamBadRecord);
      // Tested before the byte is added, so an image of exactly kYamImageBytes is accepted.
      if (out.bytes.size() >= kYamImageBytes) return fail(card_messages::kYamTooLarge);
      out.bytes.push_back(uint8_t(b));
    }
  }
  out.ok = true;
  return out;
}

ConfigBuild buildConfig(const CardFamily& family, const PortSettings& s, const ReadFile& read) {
  const uint16_t base = comBaseValue(s.comBase);
  switch (family.kind) {
    case PortKind::Drsi: {
      DrsiConfig c{};
      put(c.comBase, base);
      put(c.irq, s.irq);
      put(c.chanA, s.chanA);
      put(c.chanB, s.chanB);
      return built(bytesOf(c));
    }
    case PortKind::BayCom:
    case PortKind::Qq5Mod:
    case PortKind::Picpar: {
      SerialModemConfig c{};
      c.irq = uint8_t(s.irq);
      put(c.comBase, base);
      // For the other two kinds the baud field stays zero.
      if (family.kind == PortKind::BayCom) put(c.baud, s.baud);
      return built(bytesOf(c));
    }
    case PortKind::Uscc: {
      UsccConfig c{};
      put(c.comBase, base);
      put(c.irq, s.irq);
      for (int i = 0; i < 4; ++i) {
        put(c.channel[i].speed, s.chan[i]);
        c.channel[i].externalClock = s.chanExtClk[i];
        c.channel[i].nrz = s.chanNrz[i];
      }
      return built(bytesOf(c));
    }
    case PortKind::OptoScc: {
      OptoSccConfig c{};
      put(c.comBase, base);
      put(c.irq, s.irq);
      for (int i = 0; i < 4; ++i) {
        put(c.channel[i].speed, s.chan[i]);
        c.channel[i].modem = s.chanModem[i];
      }
      return built(bytesOf(c));
    }
    case PortKind::PetScc: {
      PetSccConfig c{};
      put(c.comBase, base);
      put(c.irq, s.irq);
      for (int i = 0; i < 2; ++i) {
        put(c.channel[i].speed, s.chan[i]);
        c.channel[i].modem = s.chanModem[i];
      }
      return built(bytesOf(c));
    }
    case PortKind::Psa:
      return buildPsa(s, read);
    case PortKind::Yam:
      return buildYam(s, read);
    default:
      // A kind without a layout here succeeds with an empty buffer rather than being refused.
      return built({});
  }
}

}  // namespace kvx
