// The access key as the front end needs it: the page on this computer shows
// it in the QR code of every phone address, and may replace it.
#include "common/failure.hpp"
#include "registry/access_key_store.hpp"
#include "server/access_control.hpp"
#include "server/routes.hpp"

namespace tavik {

namespace {

// Whether the client may learn the key: this computer, or a client that
// has shown it. With --open-lan anyone is served, but the key stays with
// those who have it, so that it still protects once the option is dropped.
bool may_know_key(const Request& request) {
  return is_loopback_client(request.client_ip) || check_access(request).proven;
}

}  // namespace

Reply route_access(Request& request) {
  AccessKeyStore* store = access_key_store();
  Json reply = Json::object();
  reply["ok"] = true;
  reply["local"] = is_loopback_client(request.client_ip);
  reply["open_lan"] = lan_is_open();
  reply["key"] = store != nullptr && may_know_key(request) ? Json(store->key()) : Json(nullptr);
  return json_reply(reply);
}

Reply route_renew_access_key(Request& request) {
  // Only the control computer: a guest who has the key must not be able to
  // keep it by replacing it first, locking out everyone else.
  if (!is_loopback_client(request.client_ip)) {
    throw Failure(FailureKind::forbidden, "只能在控制电脑上更换访问密钥");
  }
  AccessKeyStore* store = access_key_store();
  if (store == nullptr) throw InternalFailure("访问密钥不可用");
  Json reply = Json::object();
  reply["ok"] = true;
  reply["key"] = store->replace();
  return json_reply(reply);
}

}  // namespace tavik
