#pragma once
// Choice of the smallest version whose level-M capacity holds the segmented text.

#include <string>
#include <string_view>

#include "pairing/qr_bit_buffer.h"

namespace yuntai::pairing::qr {

struct EncodedStream {
  bool ok = false;
  int version = 0;    // when ok: 1..40
  BitBuffer bits;     // when ok: the segments, without terminator or padding
  std::string error;  // when not
};

// Segments the text for each version group in turn and takes the first version of the
// first group whose capacity holds the stream.
EncodedStream encode_stream(std::string_view text);

}  // namespace yuntai::pairing::qr
