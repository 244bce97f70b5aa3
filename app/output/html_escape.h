// HTML escaping of data texts placed in generated pages.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// & < > " ' become character references. The result is always valid UTF-8
// that an HTML parser accepts without error: an invalid byte and a control
// character (other than tab, line feed, carriage return) become U+FFFD.
std::string html_escape(std::string_view text);

}  // namespace vantrel
