// Placeholder; the registry is being built.
#include "registry/device_store.hpp"
