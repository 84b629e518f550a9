/*
 * Decodes base64 text by gathering four 6-bit values at a time into three bytes, then turns a
 * shorter last group into one or two bytes.
 */
#include "dispatch/base64.h"

namespace {

// The 6-bit value of a base64 character, or -1 for one outside the alphabet.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::size_t Base64Decode(const char* text, std::size_t length, std::vector<unsigned char>& out) {
  out.clear();
  // Unpadded text whose length is not a multiple of four is refused, leaving `out` empty.
  if (text == nullptr || length == 0 || length % 4 != 0) return 0;
  out.reserve(length / 4 * 3);
  unsigned int group[4];
  int collected = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const int value = Base64Value(text[i]);
    if (value < 0) break;  // "=" and every other foreign character end the walk
    group[collected++] = static_cast<unsigned int>(value);
    if (collected == 4) {
      out.push_back(static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4)));
      out.push_back(static_cast<unsigned char>(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
      out.push_back(static_cast<unsigned char>(((group[2] & 0x03) << 6) | group[3]));
      collected = 0;
    }
  }
  // "TWE=" leaves 19, 22 and 4 in the group: the first byte is 76 | 1 = 77, the second 96 | 1 =
  // 97, giving "Ma". A single leftover value has too few bits for a byte and is dropped.
  if (collected >= 2) out.push_back(static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4)));
  if (collected == 3)
    out.push_back(static_cast<unsigned char>(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
  return out.size();
}
