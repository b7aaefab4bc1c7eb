#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>

namespace qiro::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qiro-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // Canonical, so tests comparing resolved paths are not fooled by a symlinked /tmp.
    path_ = std::filesystem::canonical(tmpl);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

}  // namespace qiro::test
