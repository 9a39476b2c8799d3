// The charts' data: a server's players online over the last hour, day or week, and the ping
// distribution over the same time.
#include "zevpanel/Clock.h"
#include "zevpanel/Hub.h"
#include "zevpanel/Samples.h"
#include "zevpanel/WebGuard.h"

namespace zevpanel {

namespace {

// Points with no known sample become null rather than 0, so a chart can show a gap instead of an
// empty server.
nlohmann::json seriesJson(const Series& series, ChartRange range, int maxPlayers) {
    nlohmann::json points = nlohmann::json::array();
    for (const auto& point : series.points) {
        points.push_back(
            {{"at", point.at},
             {"players", point.known ? nlohmann::json(point.players) : nullptr},
             {"playersMax", point.known ? nlohmann::json(point.playersMax) : nullptr}});
    }
    nlohmann::json labels = nlohmann::json::array();
    nlohmann::json counts = nlohmann::json::array();
    // labels[i] and counts[i] describe the same ping bucket, one pair for each of the kPingBuckets
    // buckets.
    for (int i = 0; i < kPingBuckets; ++i) {
        labels.push_back(kPingLabels[i]);
        counts.push_back(series.pings[i]);
    }
    return {{"range", chartRangeName(range)},
            {"step", series.step},
            {"points", points},
            {"pings", {{"labels", labels}, {"counts", counts}}},
            {"maxPlayers", maxPlayers}};
}

}  // namespace

void addChartRoutes(httplib::Server& server, const WebContext& context) {
    server.Get(R"(/api/v1/servers/([A-Za-z0-9._-]{1,32})/samples)",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   if (!authorize(context, request, response, Role::Viewer, false)) return;
                   const std::string name = request.matches[1];
                   nlohmann::json detail;
                   // The detail serves both as the existence check and as the source of
                   // maxPlayers.
                   if (!context.hub.detail(name, &detail)) {
                       sendError(response, 404, "no such server");
                       return;
                   }
                   // Without a range parameter, the chart covers the last hour. A range that does
                   // not parse gives a 400.
                   ChartRange range = ChartRange::Hour;
                   if (request.has_param("range") &&
                       !parseChartRange(request.get_param_value("range"), &range)) {
                       sendError(response, 400, "the range is hour, day or week");
                       return;
                   }
                   const Series series = context.samples.series(name, range, wallSeconds());
                   // Falls back to 0 when the summary carries no maxPlayers.
                   const int maxPlayers = detail["summary"].value("maxPlayers", 0);
                   sendJson(response, 200, seriesJson(series, range, maxPlayers));
               });
}

}  // namespace zevpanel
