#pragma once
// The service logger's levels: their numbers, the names written and their colours.

#include <cstdint>
#include <string_view>

namespace yuntai::service {

enum class Level : std::uint8_t {
  unconditional = 0,  // written whatever the threshold
  debug = 1,
  info = 2,
  warn = 3,
  error = 4,
  off = 5,
  panic = 6,
  fatal = 7,
};

inline constexpr int kLevelCount = 8;

struct LevelLook {
  std::string_view name;
  std::string_view colour;  // SGR code, empty for none
};

inline constexpr LevelLook kLevelLooks[kLevelCount] = {
    {"-", ""},       {"DEBUG", "34"}, {"INFO", "32"},    {"WARN", "33"},
    {"ERROR", "31"}, {"", ""},        {"PANIC", "33;4"}, {"FATAL", "31;4"},
};

}  // namespace yuntai::service
