// Temporary stand-ins so that the route table links while these routes are built.
#include "common/failure.hpp"
#include "server/routes.hpp"

namespace tavik {

void route_table_parse(ControlCenterHandler&, const RequestTarget&) { throw InternalFailure("尚未实现"); }

}  // namespace tavik
