// Placeholder; the registry endpoints are being built.
#include "server/routes.hpp"
