#include "pairing/qr_version_table.h"

#include <array>
#include <cassert>

namespace yuntai::pairing::qr {
namespace {

// Level M of the standard's table of error-correction characteristics, by version
// (index 0 unused): error-correction codewords in each block, and number of blocks.
constexpr std::array<int, 41> kEccCodewordsPerBlock = {
    0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
    26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
constexpr std::array<int, 41> kBlockCount = {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,
                                             9,  10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25,
                                             26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};

[[maybe_unused]] bool valid_version(int version) {
  return version >= kMinVersion && version <= kMaxVersion;
}

// Modules left for codewords and remainder bits once every function pattern,
// the format information and (from version 7) the version information are placed.
int raw_data_modules(int version) {
  assert(valid_version(version));
  int modules = (16 * version + 128) * version + 64;
  if (version >= 2) {
    const int per_side = version / 7 + 2;
    modules -= (25 * per_side - 10) * per_side - 55;
    if (version >= 7) modules -= 36;
  }
  return modules;
}

}  // namespace

int symbol_side(int version) {
  assert(valid_version(version));
  return 4 * version + 17;
}

int version_group(int version) {
  assert(valid_version(version));
  return version <= 9 ? 1 : version <= 26 ? 2 : 3;
}

int first_version_of_group(int group) {
  assert(group >= 1 && group <= 3);
  return group == 1 ? 1 : group == 2 ? 10 : 27;
}

int last_version_of_group(int group) {
  assert(group >= 1 && group <= 3);
  return group == 1 ? 9 : group == 2 ? 26 : 40;
}

int ecc_codewords_per_block(int version) {
  assert(valid_version(version));
  return kEccCodewordsPerBlock[static_cast<std::size_t>(version)];
}

int block_count(int version) {
  assert(valid_version(version));
  return kBlockCount[static_cast<std::size_t>(version)];
}

int total_codewords(int version) { return raw_data_modules(version) / 8; }

int data_codewords(int version) {
  return total_codewords(version) - ecc_codewords_per_block(version) * block_count(version);
}

std::size_t data_capacity_bits(int version) {
  return static_cast<std::size_t>(data_codewords(version)) * 8;
}

int remainder_bits(int version) { return raw_data_modules(version) % 8; }

std::vector<int> alignment_centres(int version) {
  assert(valid_version(version));
  if (version == 1) return {};
  // The first centre is always 6 and the last 7 modules from the far edge; the ones
  // between are evenly spaced by an even step, counted back from the last.
  const int count = version / 7 + 2;
  const int step = (version * 8 + count * 3 + 5) / (count * 4 - 4) * 2;
  std::vector<int> centres(static_cast<std::size_t>(count));
  centres[0] = 6;
  for (int i = count - 1, centre = symbol_side(version) - 7; i >= 1; --i, centre -= step)
    centres[static_cast<std::size_t>(i)] = centre;
  return centres;
}

}  // namespace yuntai::pairing::qr
