// Status codes of the MP4 file code. Every failure passes through MP4Error, one place to stop in
// a debugger when a file is refused.
#pragma once

#include <cstdint>

enum MP4Status : int32_t {
  MP4_OK = 0,
  MP4_ERR_IO = 2,              // the stream cannot be opened, read, written or positioned
  MP4_END_OF_STREAM = 3,       // a read ran past the end of the stream
  MP4_ERR_BAD_ATOM_TYPE = 5,   // an unlisted atom type holds a byte outside the accepted set
  MP4_ERR_NO_MEMORY = 6,       // an allocation failed
  MP4_ERR_MISSING_ATOM = 7,    // a required atom or atom field is absent
  MP4_ERR_BAD_PARAMETER = 8,   // a null or out-of-range argument, or a payload that cannot be written
  MP4_ERR_NO_TRACK = 9,        // no further track of the asked kind, or no free track slot
  MP4_ERR_ATOM_TOO_LARGE = 10, // an atom size the file cannot hold
  MP4_ERR_MALFORMED = 11,      // a descriptor, codec configuration or parameter set that breaks its own rules
};

inline MP4Status MP4Error(MP4Status status) { return status; }
