#include "device/upload.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "common/clock.hpp"
#include "common/constants.hpp"
#include "common/convert.hpp"
#include "common/failure.hpp"
#include "common/text.hpp"
#include "device/http_client.hpp"
#include "device/transfer_status.hpp"
#include "device/upload_query.hpp"

namespace tavik {

namespace {

constexpr std::size_t kMinJpegBytes = 1024;
// Sending up to 2 MiB to a small device over Wi-Fi can take long; each wait of
// the exchange gets this much.
constexpr double kUploadTimeout = 180.0;
constexpr double kTransferPollTimeout = 3.0;
constexpr auto kTransferPollPause = std::chrono::milliseconds(800);

}  // namespace

Json upload_jpeg(std::string_view ip, std::string_view jpeg, bool save, std::int64_t slot) {
  const std::size_t size = jpeg.size();
  if (size < kMinJpegBytes || size > static_cast<std::size_t>(MAX_IMAGE_BYTES)) {
    throw InputFailure("JPEG 大小异常：" + std::to_string(size) + " bytes");
  }
  const std::int64_t clamped_slot = clamp_slot(slot);
  const Json query = upload_query(save, clamped_slot, unix_millis());

  HttpRequestOptions options;
  options.method = "POST";
  options.query = &query;
  options.body = jpeg;
  options.timeout = kUploadTimeout;
  options.content_type = "image/jpeg";
  const HttpReply reply = http_request(ip, "/upload", options);
  if (reply.status < 200 || reply.status > 299) {
    throw DeviceFailure("设备上传失败 HTTP " + std::to_string(reply.status) + ": " +
                        utf8_replace_invalid(reply.body));
  }

  Json transfer = wait_transfer(ip);

  Json result = Json::object();
  result["ok"] = true;
  result["bytes"] = size;
  result["slot"] = clamped_slot;
  result["save"] = save;
  result["transfer"] = std::move(transfer);
  return result;
}

Json wait_transfer(std::string_view ip, double limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limit));
  Json last = Json::object();

  HttpRequestOptions options;
  options.timeout = kTransferPollTimeout;

  // The deadline is tested before the pause, so the poll after the last test
  // still counts even when it starts after the deadline.
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(kTransferPollPause);

    HttpReply reply;
    try {
      reply = http_request(ip, "/api/transfer_status", options);
    } catch (const DeviceUnreachable&) {
      continue;  // a device busy decoding may not accept connections; ask again
    } catch (const DeviceTimeout&) {
      continue;
    }
    if (reply.status != 200) continue;

    Json status;
    try {
      status = decode_json(reply.body);
    } catch (const InputFailure&) {
      continue;  // a half-written status document; ask again
    }
    last = std::move(status);

    switch (transfer_state(last)) {
      case TransferState::failed:
        throw DeviceFailure(transfer_error_text(last));
      case TransferState::complete:
        return last;
      case TransferState::pending:
        break;
    }
  }
  throw DeviceFailure("等待设备完成超时，最后状态：" + json_bytes(last));
}

}  // namespace tavik
