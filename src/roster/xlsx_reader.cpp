// Placeholder; the roster reader is being built.
#include "roster/xlsx_reader.hpp"
