// Placement and naming shared by every export file: output root, kind and
// extension directories, host/source/date/time parts of file names, and
// all-or-nothing file writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/context.h"

namespace vantrel {

// Extension of the analysed file, lower-cased without its dot; "other" when none.
std::string _ext_subdir(const std::string& filename);
// "cacerts" in trust-store mode; else the last component of the path
// (trailing '/' and '\' removed), "cacerts" when that is empty or "-cacerts".
std::string _source_output_name(const AnalysisContext& _ctx, const std::string& filename);
// _ctx._remote_hostname when set, else the local host name up to its first '.'.
std::string output_host_part(const AnalysisContext& _ctx);
// "%Y%m%d" of the reference date when set and use_reference, else of now_us.
std::string output_date_part(const AnalysisContext& _ctx, int64_t now_us, bool use_reference = true);
// "%HH%M" of now_us, e.g. "14H05".
std::string output_time_part(int64_t now_us);

// strftime in UTC of an instant in seconds since the epoch.
std::string format_utc(int64_t seconds, const char* fmt);
// ISO 8601 with microseconds and offset: 2026-03-15T14:05:09.123456+00:00
std::string iso_utc_us(int64_t utc_us);
// "YYYY-MM-DD" of the reference date, or nullopt when none is set.
std::optional<std::string> reference_date_text(const AnalysisContext& _ctx);

// Last path component after trailing '/' are removed.
std::string file_name_part(const std::string& path);

// Creates dir and its parents; returns the reason on failure.
std::optional<std::string> make_directories(const std::string& dir);
// Writes content to path through a temporary file in the same directory and
// a rename, so a failure never leaves a partial file; returns the reason on
// failure (the temporary file is removed).
std::optional<std::string> write_file_replacing(const std::string& path, const std::string& content);

}  // namespace vantrel
