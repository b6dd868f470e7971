#pragma once
// The certificates the HTTPS client trusts, gathered once into one PEM text.

#include <functional>
#include <string>
#include <vector>

namespace yuntai::pairing {

struct TrustSources {
  std::vector<std::string> bundle_files;  // the first readable one is used
  std::vector<std::string> directories;   // every certificate file in each is used
};

// The system's usual places; SSL_CERT_FILE (one bundle) and SSL_CERT_DIR (a
// colon-separated list of directories) replace them when set and not empty. `lookup`
// returns a variable's value, or nullptr when it is not set (like getenv).
TrustSources trust_sources(const std::function<const char*(const char*)>& lookup);

// Every PEM certificate of the first readable bundle and of the regular files in
// the directories, each certificate once, in the order found (directory entries
// by name). Unreadable files and directories are passed over.
std::string collect_trust_store(const TrustSources& sources);

}  // namespace yuntai::pairing
