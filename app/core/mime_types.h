// File-name-to-MIME-type lookup from the platform table (/etc/mime.types).
#pragma once

#include <optional>
#include <string>

namespace vantrel {

// ext is lower case with its dot; the table is read on first use only.
std::optional<std::string> mime_type_for_extension(const std::string& ext);

}  // namespace vantrel
