#pragma once
// Bytes as a hex dump: per row the offset, 16 bytes in hex and the same bytes as characters
// (printable ASCII as it is, anything else as "."). Only the rows in view are built and drawn.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::desktop::ui {

// Row `row` of the dump of `bytes`: "00000010  41 42 ...  |AB..|". The hex column is padded on
// the last row so the characters column stays aligned.
std::string hex_row(std::string_view bytes, std::size_t row);

// Draws the dump of `bytes` into the current window, which scrolls it; each drawn row is one
// monospace label. Reads `bytes` during the call only.
void hex_view(std::string_view bytes);

}  // namespace vantrel::desktop::ui
