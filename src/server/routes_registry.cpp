// Temporary stand-ins so that the route table links while these routes are built.
#include "common/failure.hpp"
#include "server/routes.hpp"

namespace tavik {

void route_health(ControlCenterHandler&, const RequestTarget&) { throw InternalFailure("尚未实现"); }
void route_devices(ControlCenterHandler&, const RequestTarget&) { throw InternalFailure("尚未实现"); }
void route_devices_status(ControlCenterHandler&, const RequestTarget&) { throw InternalFailure("尚未实现"); }
void route_device_status(ControlCenterHandler&, const RequestTarget&) { throw InternalFailure("尚未实现"); }
void route_add_device(ControlCenterHandler&, const RequestTarget&) { throw InternalFailure("尚未实现"); }
void route_update_device(ControlCenterHandler&, const RequestTarget&) { throw InternalFailure("尚未实现"); }
void route_remove_device(ControlCenterHandler&, const RequestTarget&) { throw InternalFailure("尚未实现"); }

}  // namespace tavik
