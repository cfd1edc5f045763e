// Placeholder; the device client is being built.
#include "device/http_client.hpp"
