// Decodes arbitrary UTF-16 text (two bytes per unit, low byte first) for
// character and entity references.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xml/hvEntityCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  std::u16string decoded = DecodeEntities(text);
  // Decoding never lengthens the text: each reference is at least as long as
  // the one or two units it becomes.
  if (decoded.size() > text.size())
    __builtin_trap();
  return 0;
}
