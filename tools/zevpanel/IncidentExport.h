// One server's timeline for an incident, written for a spreadsheet (CSV) or a script (JSON).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zevpanel/PlayerRecords.h"

namespace zevpanel {

// Milliseconds since the epoch as ISO 8601 UTC, e.g. "2026-12-13T20:41:05.123Z".
std::string isoTime(std::int64_t ms);
// One cell by RFC 4180: quoted when it holds a comma, a quote or a line break. A cell that a
// spreadsheet would read as a formula (starting with = + - @, a tab or a carriage return) gets a
// leading ' first, so that a nick or a chat line can never run as one.
std::string csvCell(const std::string& text);
// The header `at,time,source,kind,user,target,text,result` and one line per event, CRLF ended.
std::string timelineCsv(const std::vector<TimelineEvent>& events);
// The events as the API gives them: {at, source, kind, text} and, for actions, user, target
// and result.
nlohmann::json timelineJson(const std::vector<TimelineEvent>& events);

}  // namespace zevpanel
