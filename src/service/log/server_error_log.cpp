/*
 * Joins prefix and text into one line first, so that write_stdout gets it in one call.
 */
#include "service/log/server_error_log.h"

#include "common/console.h"

namespace yuntai::service {

void ServerErrorLog::write(std::string_view text) const {
  std::string line;
  line.reserve(prefix_.size() + text.size() + 3);
  line += prefix_;
  line += ": ";
  line += text;
  line += '\n';
  write_stdout(line);
}

}  // namespace yuntai::service
