// Ban records as the API gives them, for every route that lists bans (the bans list, a
// player's page).
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "zevpanel/BanRecords.h"
#include "zevpanel/Web.h"

namespace zevpanel {

// [{id, server, scope, address, reason, bannedBy, created, expires, source, active, removedAt,
//   removedBy, appliedOn, pendingOn}], in the order of `bans`.
nlohmann::json banListJson(const WebContext& context, const std::vector<BanRecord>& bans);

}  // namespace zevpanel
