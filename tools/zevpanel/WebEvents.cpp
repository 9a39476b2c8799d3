// The live stream of a page: server-sent events, one stream per open page. A stream starts
// with `reset` and the whole current view (and the feeds' recent lines), then sends what
// changed. It holds one worker thread while open, so the number of streams is bounded.
#include <map>
#include <mutex>

#include "zevpanel/ApiTokens.h"
#include "zevpanel/Clock.h"
#include "zevpanel/Hub.h"
#include "zevpanel/WebGuard.h"

namespace zevpanel {

namespace {

constexpr int kMaxStreams = 32;
// So that one user (a viewer's many tabs, or a script) cannot take every stream from the rest.
constexpr int kMaxStreamsPerUser = 8;
constexpr int kKeepAliveMs = 15000;
constexpr int kSliceMs = 3000;
// Changes that come close together go out as one update.
constexpr int kGatherMs = 100;
// A radar stream looks for moves this often, and sends at most one radar event in this time.
constexpr int kRadarSliceMs = 250;

std::mutex s_streamsMutex;
int s_streams = 0;
std::map<std::int64_t, int> s_userStreams;

// Takes a place for a stream of the user; false when there is none.
bool openStream(std::int64_t user) {
    std::lock_guard lock(s_streamsMutex);
    if (s_streams >= kMaxStreams || s_userStreams[user] >= kMaxStreamsPerUser) return false;
    ++s_streams;
    ++s_userStreams[user];
    return true;
}

void closeStream(std::int64_t user) {
    std::lock_guard lock(s_streamsMutex);
    --s_streams;
    if (--s_userStreams[user] == 0) s_userStreams.erase(user);
}

struct Stream {
    std::string token;
    std::string bearer;  // an API token's stream is checked against the token instead
    std::string server;
    // feed=all: every server's activity, each line with its server's name, for bots.
    bool all = false;
    std::map<std::string, std::int64_t> serverSeqs;
    std::uint64_t seen = 0;
    std::int64_t activitySeq = 0;
    std::int64_t consoleSeq = 0;
    bool started = false;
    bool radar = false;  // `radar=1`: the stream watches the server's radar
    std::uint64_t radarSeen = 0;
    std::int64_t radarSentAt = 0;  // monotonic ms
    std::int64_t checkedAt = 0;    // monotonic ms: the session or token last checked
    // The last `servers` or `server` view sent: any server's change wakes every stream, and a
    // view that did not change is not sent again.
    std::string lastView;
};

bool event(httplib::DataSink& sink, const char* name, const nlohmann::json& data) {
    const std::string text = std::string("event: ") + name + "\ndata: " + jsonText(data) + "\n\n";
    return sink.write(text.data(), text.size());
}

// Sends the view unless it is the one sent last.
bool view(httplib::DataSink& sink, Stream& stream, const char* name, const nlohmann::json& data) {
    std::string text = jsonText(data);
    if (text == stream.lastView) return true;
    const std::string message = std::string("event: ") + name + "\ndata: " + text + "\n\n";
    stream.lastView = std::move(text);
    return sink.write(message.data(), message.size());
}

bool updateAll(const WebContext& context, Stream& stream, httplib::DataSink& sink) {
    const nlohmann::json servers = context.hub.summaries();
    if (!view(sink, stream, "servers", {{"servers", servers}})) return false;
    for (const auto& summary : servers) {
        const std::string name = summary["name"].get<std::string>();
        std::int64_t& seq = stream.serverSeqs[name];
        nlohmann::json activity;
        if (!context.hub.activity(name, seq, &activity)) continue;
        for (auto& line : activity["events"]) {
            seq = line["seq"].get<std::int64_t>();
            line["server"] = name;
            if (!event(sink, "activity", line)) return false;
        }
    }
    return true;
}

// Sends what is new for the stream; false once the page has gone.
bool update(const WebContext& context, Stream& stream, httplib::DataSink& sink) {
    if (stream.all) return updateAll(context, stream, sink);
    if (!stream.server.empty()) {
        nlohmann::json detail;
        if (!context.hub.detail(stream.server, &detail)) return false;
        if (!view(sink, stream, "server", detail)) return false;
        nlohmann::json activity;
        context.hub.activity(stream.server, stream.activitySeq, &activity);
        for (const auto& line : activity["events"]) {
            stream.activitySeq = line["seq"].get<std::int64_t>();
            if (!event(sink, "activity", line)) return false;
        }
        nlohmann::json console;
        context.hub.console(stream.server, stream.consoleSeq, "", &console);
        for (const auto& line : console["lines"]) {
            stream.consoleSeq = line["seq"].get<std::int64_t>();
            if (!event(sink, "console", line)) return false;
        }
        return true;
    }
    return view(sink, stream, "servers", {{"servers", context.hub.summaries()}});
}

// The radar object when a player moved since the last one, never more often than one a slice.
bool updateRadar(const WebContext& context, Stream& stream, httplib::DataSink& sink) {
    const std::uint64_t version = context.hub.radarVersion(stream.server);
    if (version == stream.radarSeen) return true;
    const std::int64_t since = monotonicMillis() - stream.radarSentAt;
    if (since < kRadarSliceMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRadarSliceMs - since));
    }
    stream.radarSeen = context.hub.radarVersion(stream.server);
    stream.radarSentAt = monotonicMillis();
    nlohmann::json radar;
    return radarView(context, stream.server, false, &radar) && event(sink, "radar", radar);
}

}  // namespace

void addEventRoutes(httplib::Server& server, const WebContext& context) {
    server.Get("/api/v1/events", [&context](const httplib::Request& request,
                                            httplib::Response& response) {
        const auto session = authorize(context, request, response, Role::Viewer, false);
        if (!session) return;
        auto stream = std::make_shared<Stream>();
        stream->token = sessionToken(request);
        if (session->tokenId != 0) bearerToken(request, &stream->bearer);
        stream->server = request.get_param_value("server");
        if (request.has_param("feed")) {
            if (request.get_param_value("feed") != "all" || !stream->server.empty()) {
                sendError(response, 400, "feed=all is the one feed, and it takes no server");
                return;
            }
            stream->all = true;
        }
        if (!stream->server.empty() && !context.hub.hasServer(stream->server)) {
            sendError(response, 404, "no such server");
            return;
        }
        stream->radar = !stream->server.empty() && request.get_param_value("radar") == "1";
        // Tokens count apart from users, by their own id.
        const std::int64_t user = session->tokenId != 0 ? -session->tokenId : session->userId;
        if (!openStream(user)) {
            sendError(response, 503, "too many open pages: close one and reload");
            return;
        }
        // The radar's connection is kept for as long as the stream is open.
        if (stream->radar) context.hub.watchRadar(stream->server, true);
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Accel-Buffering", "no");
        response.set_chunked_content_provider(
            "text/event-stream",
            [&context, stream](std::size_t, httplib::DataSink& sink) {
                if (!stream->started) {
                    stream->started = true;
                    stream->seen = context.hub.changes();
                    const std::string reset = "event: reset\ndata: {}\n\n";
                    return sink.write(reset.data(), reset.size()) &&
                           update(context, *stream, sink) &&
                           (!stream->radar || updateRadar(context, *stream, sink));
                }
                // A session that ended (logout, removed user, ended from another browser) or a
                // revoked token ends its streams too, within one slice of the wait.
                const int slice = stream->radar ? kRadarSliceMs : kSliceMs;
                bool changed = false;
                for (int waited = 0;; waited += slice) {
                    const std::uint64_t changes = context.hub.waitForChange(stream->seen, slice);
                    if (context.hub.stopping()) return false;
                    // A radar stream, which comes here at the radar's quicker pace, checks
                    // once a slice too.
                    if (!stream->radar || monotonicMillis() - stream->checkedAt >= kSliceMs) {
                        stream->checkedAt = monotonicMillis();
                        const bool valid =
                            stream->bearer.empty()
                                ? context.sessions.check(stream->token, wallSeconds()).has_value()
                                : context.tokens.verify(stream->bearer, wallSeconds()).has_value();
                        if (!valid) return false;
                    }
                    changed = changes != stream->seen;
                    if (changed) break;
                    if (stream->radar &&
                        context.hub.radarVersion(stream->server) != stream->radarSeen) {
                        break;
                    }
                    if (waited + slice >= kKeepAliveMs) {
                        const std::string comment = ": keep-alive\n\n";
                        return sink.write(comment.data(), comment.size());
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(kGatherMs));
                if (changed) {
                    stream->seen = context.hub.changes();
                    if (!update(context, *stream, sink)) return false;
                }
                return !stream->radar || updateRadar(context, *stream, sink);
            },
            [user, stream, &context](bool) {
                if (stream->radar) context.hub.watchRadar(stream->server, false);
                closeStream(user);
            });
    });
}

}  // namespace zevpanel
