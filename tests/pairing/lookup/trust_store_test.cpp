/*
 * Checks which certificates end up in the collected trust store and in what order, and where the
 * sources come from. The fixture builds a small tree of bundles and directories on disk, and the
 * expected store is spelled out as one string of PEM blocks, so duplicates, order and separators
 * are all compared at once. The TrustSources tests need no files: they only look at the paths
 * derived from the environment.
 */
#include "pairing/lookup/trust_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_environment.h"

namespace yuntai::pairing {
namespace {

namespace fs = std::filesystem;

// The bodies are not real certificates, so the tests rely on the markers and the text between
// them. There is no final newline; the expected store adds one after each block.
std::string pem(const std::string& body) {
  return "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----";
}

class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test processes running at the same time out of each other's tree.
    root_ = fs::temp_directory_path() / ("yuntai-trust-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "dir1");
    fs::create_directories(root_ / "dir2" / "sub");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string write(const std::string& name, const std::string& content) {
    const auto path = root_ / name;
    // The temporary stream is closed at the end of this statement, so the content is written
    // before the path is returned. The parent directory must already exist.
    std::ofstream(path) << content;
    return path.string();
  }
  std::string path(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
};

TEST_F(TrustStoreTest, FirstReadableBundleAndEveryCertificateOfTheDirectories) {
  const auto bundle = write("bundle.pem", "junk\n" + pem("A") + "\ntext\n" + pem("B") + "\n");
  write("second.pem", pem("SECOND"));
  write("dir1/b.pem", pem("C"));
  write("dir1/a.crt", pem("A") + "\n" + pem("D"));  // A is already known
  write("dir1/notes.txt", "no certificate here");
  write("dir2/sub/deep.pem", pem("NOT-RECURSED"));
  fs::create_symlink(root_ / "dir1" / "b.pem", root_ / "dir2" / "link.0");
  write("dir2/unfinished.pem", "-----BEGIN CERTIFICATE-----\nE\n");
  write("dir2/cut-then-whole.pem", "-----BEGIN CERTIFICATE-----\nE\n" + pem("F"));  // F alone

  // The first entry is missing and the second is a directory, so bundle.pem is the first readable
  // one and second.pem contributes nothing.
  TrustSources sources{{path("missing.pem"), root_.string(), bundle, path("second.pem")},
                       {path("dir1"), path("missing-dir"), path("dir2")}};
  // A and B come from the bundle. In dir1, a.crt is read before b.pem although written later,
  // giving D and then C; the link in dir2 only repeats C.
  EXPECT_EQ(collect_trust_store(sources), pem("A") + "\n" + pem("B") + "\n" + pem("D") + "\n" +
                                              pem("C") + "\n" + pem("F") + "\n");
}

TEST_F(TrustStoreTest, NothingReadableGivesAnEmptyStore) {
  EXPECT_EQ(collect_trust_store({{path("missing.pem")}, {path("missing-dir")}}), "");
}

TEST(TrustSources, EnvironmentReplacesTheSystemPlaces) {
  const auto replaced = trust_sources(
      testing::fake_environment({{"SSL_CERT_FILE", "/x/ca.pem"}, {"SSL_CERT_DIR", "/d1::/d2"}}));
  EXPECT_EQ(replaced.bundle_files, std::vector<std::string>{"/x/ca.pem"});
  // The empty piece between the two colons is dropped.
  EXPECT_EQ(replaced.directories, (std::vector<std::string>{"/d1", "/d2"}));
}

TEST(TrustSources, EmptyVariablesLeaveTheSystemPlaces) {
  const auto system = trust_sources([](const char*) -> const char* { return ""; });
  // An assertion, because front() and back() need a non-empty vector.
  ASSERT_EQ(system.bundle_files.size(), 6u);
  EXPECT_EQ(system.bundle_files.front(), "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_EQ(system.bundle_files.back(), "/etc/ssl/cert.pem");
  EXPECT_EQ(system.directories, (std::vector<std::string>{"/etc/ssl/certs", "/etc/pki/tls/certs",
                                                          "/system/etc/security/cacerts"}));
}

}  // namespace
}  // namespace yuntai::pairing
