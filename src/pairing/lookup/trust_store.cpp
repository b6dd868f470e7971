#include "pairing/lookup/trust_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "common/unique_fd.h"

namespace yuntai::pairing {
namespace {

constexpr const char* kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
    "/etc/ssl/cert.pem",                                  // Alpine
};
constexpr const char* kDirectories[] = {"/etc/ssl/certs", "/etc/pki/tls/certs",
                                        "/system/etc/security/cacerts"};

// Larger than any real bundle; guards against a device or a runaway file.
constexpr std::size_t kMaxFileBytes = 64u << 20;

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// The whole content of a regular file; nothing when it cannot be read, which makes the
// caller pass it over. O_NONBLOCK: opening a FIFO must not wait for a writer.
std::optional<std::string> read_regular_file(const std::string& path) {
  const auto fd = open_file(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string content;
  char chunk[65536];
  for (;;) {
    const auto got = read_all(fd->get(), chunk);
    if (!got || content.size() + *got > kMaxFileBytes) return std::nullopt;
    content.append(chunk, *got);
    if (*got < sizeof chunk) return content;
  }
}

class CertificateSet {
 public:
  // Adds each PEM certificate block of `text` not seen before.
  void add_pem(std::string_view text) {
    for (auto begin = text.find(kBegin); begin != std::string_view::npos;
         begin = text.find(kBegin)) {
      const auto end = text.find(kEnd, begin);
      if (end == std::string_view::npos) return;
      // A block cut short before a whole one is dropped: one bad block makes the TLS
      // library refuse the whole store.
      begin = text.rfind(kBegin, end);
      const auto block = text.substr(begin, end + kEnd.size() - begin);
      if (seen_.insert(std::string(block)).second) {
        pem_.append(block);
        pem_ += '\n';
      }
      text.remove_prefix(end + kEnd.size());
    }
  }
  std::string take() { return std::move(pem_); }

 private:
  std::unordered_set<std::string> seen_;
  std::string pem_;
};

struct DirectoryCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in a directory but the hidden ones, sorted; none when it cannot be opened.
std::vector<std::string> sorted_entries(const std::string& directory) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, DirectoryCloser> dir(::opendir(directory.c_str()));
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> split_colons(std::string_view text) {
  std::vector<std::string> parts;
  while (true) {
    const auto colon = text.find(':');
    if (!text.substr(0, colon).empty()) parts.emplace_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return parts;
    text.remove_prefix(colon + 1);
  }
}

}  // namespace

TrustSources trust_sources(const std::function<const char*(const char*)>& lookup) {
  TrustSources sources;
  const char* file = lookup("SSL_CERT_FILE");
  if (file != nullptr && *file != '\0')
    sources.bundle_files = {file};
  else
    sources.bundle_files.assign(std::begin(kBundleFiles), std::end(kBundleFiles));
  const char* dirs = lookup("SSL_CERT_DIR");
  if (dirs != nullptr && *dirs != '\0')
    sources.directories = split_colons(dirs);
  else
    sources.directories.assign(std::begin(kDirectories), std::end(kDirectories));
  return sources;
}

std::string collect_trust_store(const TrustSources& sources) {
  CertificateSet certificates;
  for (const auto& file : sources.bundle_files) {
    if (const auto content = read_regular_file(file)) {
      certificates.add_pem(*content);
      break;
    }
  }
  for (const auto& directory : sources.directories) {
    std::string path = directory + '/';
    const std::size_t directory_length = path.size();
    for (const auto& name : sorted_entries(directory)) {
      path.resize(directory_length);
      path += name;
      if (const auto content = read_regular_file(path)) certificates.add_pem(*content);
    }
  }
  return certificates.take();
}

}  // namespace yuntai::pairing
