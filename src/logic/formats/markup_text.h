// Text from outside (a board's serial string, an operator's board name, a
// title) made safe for the report's page, its SVG plots and its JSON.
#pragma once
#include <string>
#include <string_view>

namespace markup_text {

// As XML character data or an attribute value: the five characters XML
// reserves become entities, and control characters other than tab and
// newline, which XML 1.0 cannot hold, are left out.
std::string xmlEscaped(std::string_view text);

// Each byte that is not part of well-formed UTF-8 becomes U+FFFD. A USB
// string descriptor read through libusb 0.1 comes as Latin-1 bytes, and a
// JSON writer or an XML reader refuses anything but UTF-8.
std::string validUtf8(std::string_view text);

}  // namespace markup_text
