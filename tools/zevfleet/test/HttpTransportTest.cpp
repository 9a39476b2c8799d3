// The HTTP transport against a real HTTP server on loopback: an answer that never ends must
// cost the caller a bounded time and memory, not its loop.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "zevfleet/Sdk.h"

namespace zevfleet {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Before each test, starts an httplib server on a loopback port the system picks, listening on its
// own thread, with one path for each behaviour under test; TearDown stops and joins it, so each
// test gets a fresh server.
class HttpTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Echoes the request's Content-Type header as the body, so a test can see which header the
        // transport puts on a GET with an empty body.
        m_server.Get("/gameserver", [](const httplib::Request& request, httplib::Response& res) {
            res.set_content(request.get_header_value("Content-Type"), "text/plain");
        });
        m_server.Post("/ready", [](const httplib::Request& request, httplib::Response& res) {
            // A status other than 200, with the request body echoed back, shows that both the
            // status and the body are passed through unchanged.
            res.status = 201;
            res.set_content(request.body, "application/json");
        });
        // A body far past any SDK document, sent as fast as the socket takes it.
        m_server.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            // The declared length is 1 << 34 bytes (16 GiB), sent as 64 KiB blocks of spaces: a
            // transport that kept the whole answer would exhaust memory, so only the bodyBytes
            // limit can end it.
            res.set_content_provider(std::size_t{1} << 34, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         static const std::string kBlock(65536, ' ');
                                         return sink.write(kBlock.data(), kBlock.size());
                                     });
        });
        // A stream that never ends, as the watch of a GameServer is.
        m_server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            // The provider never returns false, so the chunked stream has no end; only the callMs
            // bound can stop the call.
            res.set_chunked_content_provider("application/json",
                                             [](std::size_t, httplib::DataSink& sink) {
                                                 std::this_thread::sleep_for(milliseconds(20));
                                                 return sink.write("{}\n", 3);
                                             });
        });
        // A byte now and then, each well within the read timeout.
        m_server.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
            // 1000 bytes at one per 100 ms would take 100 s; each gap is shorter than the 500 ms
            // callMs, so only a bound on the whole call, not on each read, ends it.
            res.set_content_provider(1000, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(milliseconds(100));
                                         return sink.write(" ", 1);
                                     });
        });
        // Port 0 semantics: the system assigns a free port, so parallel test runs do not collide.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        // Waiting for is_running keeps the first request from racing the start of the listen loop.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(milliseconds(1));
    }

    void TearDown() override {
        // stop makes listen_after_bind return, without which the join would block forever.
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

TEST_F(HttpTransportTest, CarriesTheContentTypeTheBodyAndTheAnswer) {
    auto transport = makeHttpTransport(m_port);
    SdkResponse got = transport->send("GET", "/gameserver", "");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "application/json");
    got = transport->send("POST", "/ready", "{}");
    EXPECT_EQ(got.status, 201);
    EXPECT_EQ(got.body, "{}");
    // A 404 from the server comes back as that status, unlike the status 0 that means no answer.
    EXPECT_EQ(transport->send("GET", "/nothing", "").status, 404);
}

TEST_F(HttpTransportTest, AnAnswerPastTheLimitsIsNoAnswer) {
    HttpLimits limits;
    limits.callMs = 500;
    limits.bodyBytes = 4096;
    auto transport = makeHttpTransport(m_port, limits);
    // Each path must give status 0 with an empty body in well under 3000 ms; the last call shows
    // the transport still works after the three cut-off answers.
    for (const char* path : {"/huge", "/endless", "/trickle"}) {
        SCOPED_TRACE(path);
        auto start = steady_clock::now();
        SdkResponse got = transport->send("GET", path, "");
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(got.body.empty());
        EXPECT_LT(steady_clock::now() - start, milliseconds(3000));
    }
    EXPECT_EQ(transport->send("GET", "/gameserver", "").status, 200);
}

}  // namespace
}  // namespace zevfleet
