#pragma once
// The reader of a chunked body: chunk lines, chunk data and the trailer section, by
// the grammar of RFC 9112 (section 7.1) and nothing looser. Beast's own chunk reader
// takes any byte up to a closing quote in a chunk extension, so a bare LF there, or a
// quote that never closes, would end a chunk line where a front end that ends lines
// at LF does not: the two would frame different requests. This reader ends every line
// at its first CR or LF, and a line that is not CRLF-ended, or not the grammar's, is
// refused. The data is counted and dropped.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace yuntai::service {

class ChunkedBody {
 public:
  enum class State {
    reading,    // more bytes are needed
    done,       // the last chunk and the trailer section are in
    bad,        // not the grammar's (400)
    too_large,  // a chunk line, or the trailer section, longer than the limit (431)
  };

  // `line_limit` bounds one chunk line, line end included, and the whole trailer
  // section with its final empty line, as the head limit bounds a head.
  explicit ChunkedBody(std::size_t line_limit) : line_limit_(line_limit) {}

  // Takes what it can of `bytes`, which follow what earlier calls took, and returns how
  // many it took. A line is taken only once it is whole, so the bytes of one not taken
  // are to be handed again, with more behind them. Takes nothing once it is not reading.
  std::size_t put(std::string_view bytes);

  State state() const { return state_; }
  // The chunk data so far.
  std::uint64_t data_bytes() const { return data_bytes_; }

 private:
  enum class Part { size_line, data, data_end, trailer };  // data_end: its CRLF

  // Takes one line of at most `limit` bytes with its CRLF, if it is whole in `bytes`;
  // returns that length, 0 when more is needed or the line is refused (state_ then
  // bad or too_large).
  std::size_t take_line(std::string_view bytes, std::size_t limit);
  void read_size_line(std::string_view line);
  void read_trailer_line(std::string_view line);

  const std::size_t line_limit_;
  State state_ = State::reading;
  Part part_ = Part::size_line;
  std::uint64_t chunk_left_ = 0;  // of the current chunk's data
  std::uint64_t data_bytes_ = 0;
  std::size_t trailer_bytes_ = 0;
};

// Whether `line`, without its CRLF, is a chunk line by the grammar: 1*HEXDIG, then
// any number of extensions, each BWS ";" BWS name, optionally BWS "=" BWS and a token
// or a quoted string; the size, when it is one, in `size`.
bool read_chunk_line(std::string_view line, std::uint64_t& size);

}  // namespace yuntai::service
