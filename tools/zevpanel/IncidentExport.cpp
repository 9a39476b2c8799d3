/*
 * Turns a server's incident events into CSV text or a JSON array. isoTime formats each event's
 * milliseconds, csvCell guards and quotes each text field, and the two timeline functions assemble
 * the rows.
 */
#include "zevpanel/IncidentExport.h"

#include <cstdio>
#include <ctime>

namespace zevpanel {

std::string isoTime(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // The milliseconds follow the seconds, zero padded: 1700000000005 ms becomes second 1700000000
    // with ".005Z".
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

std::string csvCell(const std::string& text) {
    std::string cell = text;
    // A guarded start is prefixed but not quoted for that reason alone: "=SUM(A1)" becomes
    // '=SUM(A1). A cell like say "hi", ok is wrapped in quotes with its inner quotes doubled.
    if (!cell.empty() && std::string("=+-@\t\r").find(cell.front()) != std::string::npos) {
        cell.insert(0, 1, '\'');
    }
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string timelineCsv(const std::vector<TimelineEvent>& events) {
    std::string csv = "at,time,source,kind,user,target,text,result\r\n";
    for (const auto& event : events) {
        csv += std::to_string(event.at) + "," + isoTime(event.at) + "," + csvCell(event.source) +
               "," + csvCell(event.kind) + "," + csvCell(event.user) + "," + csvCell(event.target) +
               "," + csvCell(event.text) + "," + csvCell(event.result) + "\r\n";
    }
    return csv;
}

nlohmann::json timelineJson(const std::vector<TimelineEvent>& events) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& event : events) {
        nlohmann::json row{
            {"at", event.at}, {"source", event.source}, {"kind", event.kind}, {"text", event.text}};
        // Only action events carry user, target and result here, while the CSV writes all three
        // columns for every event.
        if (event.source == "action") {
            row["user"] = event.user;
            row["target"] = event.target;
            row["result"] = event.result;
        }
        list.push_back(std::move(row));
    }
    return list;
}

}  // namespace zevpanel
