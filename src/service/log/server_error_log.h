#pragma once
// The HTTP server's own complaints: "<prefix>: <text>" and a line feed on standard
// output, with no time stamp, no level and no threshold.

#include <string>
#include <string_view>

namespace yuntai::service {

class ServerErrorLog {
 public:
  explicit ServerErrorLog(std::string_view prefix) : prefix_(prefix) {}

  void write(std::string_view text) const;

 private:
  std::string prefix_;
};

}  // namespace yuntai::service
