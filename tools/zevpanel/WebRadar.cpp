// The radar: where a server's players are, as a map page shows them, and the operator's own
// background pictures of the maps.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>

#include "net/Protocol.h"
#include "zevpanel/Hub.h"
#include "zevpanel/WebGuard.h"

namespace zevpanel {

namespace {

constexpr std::int64_t kMaxImageBytes = 16 * 1024 * 1024;

struct Bounds {
    double minX, minY, maxX, maxY;
};

// What the map shows without a picture: the whole city of the map's game, so that every
// playable place is inside.
Bounds defaultBounds(int map) {
    const auto* info = protocol::findMap(map);
    if (info != nullptr && info->clientType == protocol::kClientGtaVc) {
        return {-2500, -2000, 2000, 2000};
    }
    return {-2000, -2000, 2000, 2000};
}

nlohmann::json leafletBounds(const Bounds& bounds) {
    return {{bounds.minY, bounds.minX}, {bounds.maxY, bounds.maxX}};
}

// "image/png" or "image/jpeg" by the file's first bytes; empty for anything else, or a file
// that is missing, empty or too large.
std::string imageType(const std::string& path, std::int64_t* size) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        info.st_size > kMaxImageBytes) {
        return "";
    }
    *size = info.st_size;
    std::ifstream in(path, std::ios::binary);
    unsigned char head[8] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) && in.gcount() < 3) return "";
    const unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (in.gcount() == 8 && std::equal(head, head + 8, png)) return "image/png";
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return "image/jpeg";
    return "";
}

const RadarImage* findImage(const PanelConfig& config, int map) {
    for (const auto& image : config.radarImages) {
        if (image.map == map) return &image;
    }
    return nullptr;
}

}  // namespace

bool radarView(const WebContext& context, const std::string& name, bool look,
               nlohmann::json* json) {
    if (!context.hub.radar(name, look, json)) return false;
    const int map = (*json)["map"].get<int>();
    const RadarImage* image = findImage(context.config, map);
    std::int64_t size = 0;
    if (image != nullptr && !imageType(image->path, &size).empty()) {
        const Bounds bounds{image->minX, image->minY, image->maxX, image->maxY};
        (*json)["image"] = {{"url", "/api/v1/radar-images/" + std::to_string(map)},
                            {"bounds", leafletBounds(bounds)}};
        (*json)["bounds"] = leafletBounds(bounds);
    } else {
        (*json)["image"] = nullptr;
        (*json)["bounds"] = leafletBounds(defaultBounds(map));
    }
    return true;
}

void addRadarRoutes(httplib::Server& server, const WebContext& context) {
    server.Get(R"(/api/v1/servers/([A-Za-z0-9._-]{1,32})/radar)",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   if (!authorize(context, request, response, Role::Viewer, false)) return;
                   nlohmann::json json;
                   // A plain look keeps the radar's connection for a while, so that a script
                   // that polls sees positions from its second call on.
                   if (!radarView(context, request.matches[1], true, &json)) {
                       sendError(response, 404, "no such server");
                       return;
                   }
                   response.set_header("Cache-Control", "no-store");
                   sendJson(response, 200, json);
               });
    server.Get(R"(/api/v1/radar-images/(\d{1,3}))",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   if (!authorize(context, request, response, Role::Viewer, false)) return;
                   std::int64_t map = 0;
                   parseNumber(request.matches[1], 0, 255, &map);
                   const RadarImage* image = findImage(context.config, static_cast<int>(map));
                   std::int64_t size = 0;
                   const std::string type = image == nullptr ? "" : imageType(image->path, &size);
                   if (type.empty()) {
                       sendError(response, 404, "no picture for this map");
                       return;
                   }
                   // Read once into the body: a picture may be 16 MiB. A file that changed
                   // size since its check is refused rather than sent cut or grown.
                   std::ifstream in(image->path, std::ios::binary);
                   std::string content(static_cast<std::size_t>(size) + 1, '\0');
                   in.read(content.data(), static_cast<std::streamsize>(content.size()));
                   if (in.gcount() != size) {
                       sendError(response, 404, "no picture for this map");
                       return;
                   }
                   content.resize(static_cast<std::size_t>(size));
                   response.set_header("Cache-Control", "private, max-age=3600");
                   response.set_header("Content-Type", type);
                   response.body = std::move(content);
               });
}

}  // namespace zevpanel
