/*
 * Passes when something exists at the path TAVIK_SERVER_BIN names.
 */
#include <gtest/gtest.h>

#include <filesystem>

TEST(Smoke, ServerBinaryIsBuilt) { EXPECT_TRUE(std::filesystem::exists(TAVIK_SERVER_BIN)); }
