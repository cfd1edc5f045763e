// POST /api/table/parse: an uploaded name list to a roster table.
#include <utility>

#include "app/settings.hpp"
#include "roster/table_parser.hpp"
#include "server/handler.hpp"
#include "server/routes.hpp"

namespace tavik {

void route_table_parse(ControlCenterHandler& handler, const RequestTarget& target) {
  // Without a name the body is taken for a workbook, the front end's usual upload.
  const std::string filename = target.query.first("filename").value_or("名单.xlsx");
  std::string body = handler.read_body(MAX_REQUEST_BYTES);
  Json table = parse_table_upload(filename, std::move(body));
  Json reply = Json::object();
  reply["ok"] = true;
  for (auto it = table.begin(); it != table.end(); ++it) reply[it.key()] = std::move(*it);
  handler.send_json(reply);
}

}  // namespace tavik
