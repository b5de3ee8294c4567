#pragma once
// QR codes as PNG images for a phone's camera.
//
// Thread safety: pure function. Errors thrown: core::Error when the text
// does not fit in a QR code or the image cannot be written.
#include <string>
#include <string_view>

namespace zlm::qr {

// The text as a QR code at error-correction level M in the smallest symbol
// that holds it, drawn as a 1-bit black-and-white PNG: 8 × 8 pixels per
// module and a quiet zone of 4 modules on every side.
std::string PNG(std::string_view text);

}  // namespace zlm::qr
