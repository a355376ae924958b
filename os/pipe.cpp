/*
 * Maps each pipe status to a short fixed text; the results are string literals, so the caller
 * frees nothing.
 */
#include "os/pipe.h"

namespace os {

const char* PipeStatusName(PipeStatus status) {
  switch (status) {
    case PipeStatus::kOk: return "ok";
    case PipeStatus::kMoreData: return "more data";
    case PipeStatus::kBusy: return "busy";
    case PipeStatus::kTimeout: return "timeout";
    case PipeStatus::kNotFound: return "not found";
    case PipeStatus::kBrokenPipe: return "broken pipe";
    case PipeStatus::kNoData: return "no data";
    case PipeStatus::kClosed: return "closed";
    case PipeStatus::kNameTaken: return "name taken";
    case PipeStatus::kError: return "error";
  }
  // Reached only by a value outside the enum, such as one cast from an integer.
  return "?";
}

}  // namespace os
