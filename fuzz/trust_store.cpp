// The trust store: a bundle's text splits into whole PEM certificate blocks, each
// once, in order, every one taken from the text; the store read back as a bundle is
// itself. SSL_CERT_DIR splits into its non-empty folders.
//
// Input: the bundle file's bytes (up to the first NUL also SSL_CERT_DIR's value).

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pairing/lookup/trust_store.h"

namespace {

using yuntai::fuzz::check;
using namespace yuntai::pairing;

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

std::string store_of_bundle(std::string_view bundle) {
  const auto path = yuntai::fuzz::scratch_folder() / "bundle.pem";
  yuntai::fuzz::write_file(path, bundle);
  return collect_trust_store(TrustSources{{path.string()}, {}});
}

void check_store(std::string_view bundle) {
  const std::string store = store_of_bundle(bundle);
  std::set<std::string_view> blocks;
  std::size_t searched_from = 0;
  for (std::string_view rest = store; !rest.empty();) {
    const auto lf_after_end = rest.find(std::string(kEnd) + "\n");
    check(lf_after_end != std::string_view::npos, "every block ends with its end line");
    const auto block = rest.substr(0, lf_after_end + kEnd.size());
    check(block.starts_with(kBegin), "every block begins with its begin line");
    check(block.find(kBegin, 1) == std::string_view::npos, "a block holds one begin line");
    check(block.find(kEnd) == block.size() - kEnd.size(), "a block holds one end line");
    check(blocks.insert(block).second, "each certificate once");
    const auto found = bundle.find(block, searched_from);
    check(found != std::string_view::npos, "each block is taken from the bundle, in order");
    searched_from = found + block.size();
    rest.remove_prefix(block.size() + 1);
  }
  check(store_of_bundle(store) == store, "the store read as a bundle is itself");
}

void check_directories(std::string_view value) {
  const std::string text(value.substr(0, value.find('\0')));
  const auto sources = trust_sources([&text](const char* name) -> const char* {
    return std::string_view(name) == "SSL_CERT_DIR" ? text.c_str() : nullptr;
  });
  if (text.empty()) return;
  std::string joined;
  for (const auto& folder : sources.directories) {
    check(!folder.empty() && folder.find(':') == std::string::npos, "a folder holds no colon");
    if (!joined.empty()) joined += ':';
    joined += folder;
  }
  std::string expected;
  for (std::string_view rest = text;;) {
    const auto colon = rest.find(':');
    const auto part = rest.substr(0, colon);
    if (!part.empty()) {
      if (!expected.empty()) expected += ':';
      expected += part;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  check(joined == expected, "the folders are the value's non-empty parts, in order");
}

}  // namespace

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bundle(reinterpret_cast<const char*>(data), size);
  check_store(bundle);
  check_directories(bundle);
  return 0;
}
