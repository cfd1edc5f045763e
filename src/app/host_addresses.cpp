// Placeholder; host addresses are being built.
#include "app/host_addresses.hpp"
