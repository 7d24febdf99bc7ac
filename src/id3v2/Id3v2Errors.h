#pragma once

#include <stdexcept>
#include <string>

// The exceptions of the ID3v2 library. Everything else it reports through
// result codes; these are raised only for a bad frame number or flag index
// (ERangeError) and by the zlib glue, whose exceptions the frame store turns
// into result codes before they can leave a transformation.

// A frame number outside 1..Count, or a flag index other than 1 or 2.
class ERangeError : public std::out_of_range {
public:
  ERangeError() : std::out_of_range("Array range out of bounds.") {}
};

// Base of the compression errors; what() is zlib's own text for its error code.
class EZLibError : public std::runtime_error {
public:
  explicit EZLibError(const std::string& message) : std::runtime_error(message) {}
};

class EZCompressionError : public EZLibError {
public:
  using EZLibError::EZLibError;
};

class EZDecompressionError : public EZLibError {
public:
  using EZLibError::EZLibError;
};
