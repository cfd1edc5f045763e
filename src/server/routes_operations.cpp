// Temporary stand-ins so that the route table links while these routes are built.
#include "common/failure.hpp"
#include "server/routes.hpp"

namespace tavik {

void route_discover(ControlCenterHandler&, const RequestTarget&) { throw InternalFailure("尚未实现"); }
void route_control(ControlCenterHandler&, const RequestTarget&) { throw InternalFailure("尚未实现"); }
void route_upload(ControlCenterHandler&, const RequestTarget&) { throw InternalFailure("尚未实现"); }

}  // namespace tavik
