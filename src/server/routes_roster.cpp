// POST /api/table/parse: an uploaded name list to a roster table.
#include <utility>

#include "common/constants.hpp"
#include "roster/table_parser.hpp"
#include "roster/text_decode.hpp"
#include "server/routes.hpp"

namespace tavik {

Reply route_table_parse(Request& request) {
  // Without a name the body is taken for a workbook, the front end's usual upload.
  const std::string filename = request.target.query.first("filename").value_or("名单.xlsx");
  // Room to decode a GB18030 or UTF-16 list within the same buffer.
  PooledBuffer body = request.body.read_large_body(MAX_REQUEST_BYTES, room_for_decoding);
  Json table = parse_table_upload(filename, std::move(body));
  Json reply = Json::object();
  reply["ok"] = true;
  for (auto it = table.begin(); it != table.end(); ++it) reply[it.key()] = std::move(*it);
  return json_reply(reply);
}

}  // namespace tavik
