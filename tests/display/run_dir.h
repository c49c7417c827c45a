// A fresh directory for one test's files, removed afterwards, and the whole
// of a file as a string.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace xtest {

struct run_dir {
    std::filesystem::path path;
    // /tmp/<prefix>-<pid>-<tag>
    run_dir(const std::string& prefix, const std::string& tag) {
        path = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(getpid()) + "-" + tag);
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~run_dir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace xtest
