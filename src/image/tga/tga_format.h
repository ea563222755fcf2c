// Sizes and texts of the TGA layout that the decoder and the encoder share.
// Private to the tga module.
#pragma once

#include <cstdint>

namespace brim {

constexpr uint64_t kTgaHeaderBytes = 18;
constexpr uint64_t kTgaExtensionBytes = 495;
constexpr uint64_t kTgaFooterBytes = 26;
constexpr uint64_t kTgaAttributesAt = 494;
constexpr uint64_t kTgaSoftwareIdAt = 426;
// The footer's signature with its NUL: 18 bytes.
constexpr char kTgaSignature[18] = "TRUEVISION-XFILE.";

}  // namespace brim
