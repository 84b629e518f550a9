// Base64 decoding of the dispatch table's signature text (standard alphabet,
// "=" padding). Pure; any thread.
// Written by hand: OpenSSL's EVP_DecodeBlock refuses a whole text with a blank
// inside where this walk keeps the bytes before it, skips blanks around the
// text, and counts "=" padding as zero bytes.
#pragma once

#include <cstddef>
#include <vector>

// Empties `out`, then decodes: a null text, a length of 0 or a length that is
// not a multiple of 4 gives nothing. The walk stops at the first "=" or at any
// character outside the alphabet; a last group of 2 or 3 characters gives 1 or
// 2 bytes, a lone character none. Returns the number of decoded bytes.
std::size_t Base64Decode(const char* text, std::size_t length, std::vector<unsigned char>& out);
