#pragma once
// Undoing the gzip content coding of an answer's body (RFC 1952), on zlib's inflate.
// A gzip body is one or more members back to back; all of it must be members, and the
// last must be complete, trailer and checks included.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"
#include "pairing/lookup/libraries.h"

namespace yuntai::pairing {

// Why a gzip body cannot be decoded.
enum class GzipFault {
  truncated,      // the input ended inside a member
  invalid_data,   // not gzip, a bad check or length, or bytes after a member that begin none
  too_large,      // more than the allowed number of bytes would come out
  out_of_memory,  // zlib could not get its state
};

// The fault as a lower-case cause text, "gzip: " and what went wrong.
std::string_view gzip_fault_text(GzipFault fault);

// The decoded bytes of every member of `coded`, at most `max_bytes` of them. An empty
// body holds no member and decodes to nothing: there is no coded data to undo.
Result<std::string, GzipFault> decode_gzip(const ZlibLibrary& zlib, std::string_view coded,
                                           std::size_t max_bytes);

}  // namespace yuntai::pairing
