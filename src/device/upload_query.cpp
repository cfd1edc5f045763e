/*
 * Builds the query that goes with an image upload, with the slot held to 1 to 99.
 */
#include "device/upload_query.hpp"

#include <algorithm>

namespace tavik {

std::int64_t clamp_slot(std::int64_t slot) {
  return std::clamp<std::int64_t>(slot, 1, 99);
}

Json upload_query(bool save, std::int64_t slot, std::int64_t unix_ms) {
  Json query = Json::object();
  query["w"] = 1024;
  query["h"] = 600;
  query["pure"] = 1;
  query["save"] = save ? 1 : 0;
  // Clamped here too, so a direct caller passing 0 sends 1.
  query["slot"] = clamp_slot(slot);
  query["protocol"] = "jpeg-other-template";
  query["t"] = unix_ms;
  return query;
}

}  // namespace tavik
