#pragma once
// Dates a file back, as a temporary left by a crash some time ago would be.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sys/time.h>

namespace qiro::test {

inline void makeFileOlder(const std::filesystem::path& file, long seconds) {
    const time_t then = ::time(nullptr) - seconds;
    const struct timeval times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::lutimes(file.c_str(), times), 0) << file;
}

}  // namespace qiro::test
