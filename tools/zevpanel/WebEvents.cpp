// The live stream of a page: server-sent events, one stream per open page. A stream starts
// with `reset` and the whole current view (and the feeds' recent lines), then sends what
// changed. It holds one worker thread while open, so the number of streams is bounded.
#include <atomic>

#include "zevpanel/Clock.h"
#include "zevpanel/Hub.h"
#include "zevpanel/WebGuard.h"

namespace zevpanel {

namespace {

constexpr int kMaxStreams = 32;
constexpr int kKeepAliveMs = 15000;
// Changes that come close together go out as one update.
constexpr int kGatherMs = 100;

std::atomic<int> s_streams{0};

struct Stream {
    std::string token;
    std::string server;
    std::uint64_t seen = 0;
    std::int64_t activitySeq = 0;
    std::int64_t consoleSeq = 0;
    bool started = false;
};

bool event(httplib::DataSink& sink, const char* name, const nlohmann::json& data) {
    const std::string text = std::string("event: ") + name + "\ndata: " + jsonText(data) + "\n\n";
    return sink.write(text.data(), text.size());
}

// Sends what is new for the stream; false once the page has gone.
bool update(const WebContext& context, Stream& stream, httplib::DataSink& sink) {
    if (!stream.server.empty()) {
        nlohmann::json detail;
        if (!context.hub.detail(stream.server, &detail)) return false;
        if (!event(sink, "server", detail)) return false;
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
    return event(sink, "servers", {{"servers", context.hub.summaries()}});
}

}  // namespace

void addEventRoutes(httplib::Server& server, const WebContext& context) {
    server.Get("/api/v1/events", [&context](const httplib::Request& request,
                                            httplib::Response& response) {
        if (!authorize(context, request, response, Role::Viewer, false)) return;
        auto stream = std::make_shared<Stream>();
        stream->token = sessionToken(request);
        stream->server = request.get_param_value("server");
        if (!stream->server.empty() && !context.hub.hasServer(stream->server)) {
            sendError(response, 404, "no such server");
            return;
        }
        if (s_streams.load() >= kMaxStreams) {
            sendError(response, 503, "too many open pages: close one and reload");
            return;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Accel-Buffering", "no");
        ++s_streams;
        response.set_chunked_content_provider(
            "text/event-stream",
            [&context, stream](std::size_t, httplib::DataSink& sink) {
                if (!stream->started) {
                    stream->started = true;
                    stream->seen = context.hub.changes();
                    const std::string reset = "event: reset\ndata: {}\n\n";
                    return sink.write(reset.data(), reset.size()) && update(context, *stream, sink);
                }
                const std::uint64_t changes = context.hub.waitForChange(stream->seen, kKeepAliveMs);
                if (context.hub.stopping()) return false;
                // A session that ended (logout, removed user, ended from another browser) ends
                // its streams too.
                if (!context.sessions.check(stream->token, wallSeconds())) return false;
                if (changes == stream->seen) {
                    const std::string comment = ": keep-alive\n\n";
                    return sink.write(comment.data(), comment.size());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(kGatherMs));
                stream->seen = context.hub.changes();
                return update(context, *stream, sink);
            },
            [](bool) { --s_streams; });
    });
}

}  // namespace zevpanel
