#pragma once
// The system's description of an error number, in the lower-case form the agent
// prints everywhere ("no such file or directory"); glibc capitalises the first word.

#include <string>

namespace yuntai {

std::string system_error_text(int errnum);

}  // namespace yuntai
