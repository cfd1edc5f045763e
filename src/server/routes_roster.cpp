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
  // A text's bytes are checked as they arrive, while the client is still sending.
  roster::UploadTextCheck check;
  const bool workbook = names_workbook(filename);
  // room_for_decoding: room to decode a GB18030 or UTF-16 list within the same buffer.
  PooledBuffer body = request.body.read_large_body(MAX_REQUEST_BYTES, room_for_decoding,
                                                   [&](std::string_view received) {
                                                     if (!workbook) check.advance(received);
                                                   });
  check.finish(body.view());
  const std::string table = parse_table_upload(filename, std::move(body), &check);
  // {"ok":true, then the table's own members.
  std::string reply = R"({"ok":true,)";
  reply.append(table, 1);
  return json_text_reply(std::move(reply));
}

}  // namespace tavik
