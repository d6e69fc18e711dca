/*
 * Converts text between UTF-8 and UTF-16 and supplies two small C-runtime helpers. The two
 * directions treat bad input differently: ToUtf8 fails on an unpaired surrogate, while
 * MultiByteToWideChar puts a replacement character in place of malformed bytes and carries on.
 */
#include "text.h"

#include "platform_posix.h"

namespace {

// Decodes one UTF-8 sequence; malformed input yields U+FFFD and consumes one byte,
// as MultiByteToWideChar does without MB_ERR_INVALID_CHARS.
uint32_t DecodeUtf8(const unsigned char* s, size_t len, size_t* used) {
  const uint32_t kBad = 0xFFFD;
  unsigned char c = s[0];
  *used = 1;
  if (c < 0x80) return c;
  size_t extra;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07;
  } else {
    return kBad;
  }
  // A sequence cut off by the end of the input is malformed too. As one byte is consumed each
  // time, a final E2 82 yields two replacement characters.
  if (extra >= len) return kBad;
  for (size_t i = 1; i <= extra; ++i) {
    if ((s[i] & 0xC0) != 0x80) return kBad;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // The smallest code point for each count of extra bytes, which rejects overlong forms: C0 80
  // decodes to 0, below 0x80.
  static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
  *used = extra + 1;
  return cp;
}

}  // namespace

bool ToUtf8(LPCWSTR w, std::string* out) {
  if (w == nullptr) return false;
  out->clear();
  for (size_t i = 0; w[i] != 0; ++i) {
    uint32_t cp = w[i];
    // Looking one unit ahead stays within the string, since w[i] is not the terminator.
    if (cp >= 0xD800 && cp <= 0xDBFF && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // On this failure out keeps the text converted so far, so callers must check the result.
      return false;
    }
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  // The ANSI code page of a POSIX system is its locale's, which is UTF-8 here.
  if ((CodePage != CP_ACP && CodePage != CP_UTF8) || dwFlags != 0) return 0;
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0) return 0;
  if (cchWideChar > 0 && lpWideCharStr == nullptr) return 0;
  const auto* src = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  // A length of -1 includes the terminator in both the output and the count. An explicit length
  // converts exactly those bytes, zeros included, and adds no terminator.
  size_t len = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  size_t out = 0;
  for (size_t i = 0; i < len;) {
    size_t used;
    uint32_t cp = DecodeUtf8(src + i, len - i, &used);
    i += used;
    size_t units = cp >= 0x10000 ? 2 : 1;
    // With cchWideChar 0 nothing is written and the loop only counts the units needed.
    if (cchWideChar > 0) {
      if (out + units > static_cast<size_t>(cchWideChar)) return 0;  // ERROR_INSUFFICIENT_BUFFER
      if (units == 2) {
        cp -= 0x10000;
        lpWideCharStr[out] = static_cast<WCHAR>(0xD800 + (cp >> 10));
        lpWideCharStr[out + 1] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
      } else {
        lpWideCharStr[out] = static_cast<WCHAR>(cp);
      }
    }
    out += units;
  }
  return static_cast<int>(out);
}

char* _itoa(int value, char* buffer, int radix) {
  if (radix < 2 || radix > 36) {
    buffer[0] = 0;
    return buffer;
  }
  // Only base 10 is signed; other bases show the two's-complement pattern.
  bool negative = radix == 10 && value < 0;
  // Negating as unsigned avoids signed overflow: -2147483648 becomes 2147483648.
  uint32_t v = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char digits[33];
  int n = 0;
  // Runs at least once, so 0 gives one digit. Digits come out lowest first and are copied back in
  // reverse.
  do {
    uint32_t d = v % static_cast<uint32_t>(radix);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    v /= static_cast<uint32_t>(radix);
  } while (v != 0);
  char* p = buffer;
  if (negative) *p++ = '-';
  while (n > 0) *p++ = digits[--n];
  *p = 0;
  return buffer;
}

size_t wcslen(const WCHAR* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}
