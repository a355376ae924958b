// Collects the trace lines written while it lives, with their trace-type words, through the trace
// observer; the observer that was set before is put back at the end. One at a time per process.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/trace.h"
#include "os/sync.h"

class TraceLines {
 public:
  struct Line {
    UINT32 type;
    std::string text;
  };

  TraceLines() : previous_(GetTraceObserver()) {
    instance_ = this;
    SetTraceObserver(&Observe);
  }
  ~TraceLines() {
    SetTraceObserver(previous_);
    instance_ = nullptr;
  }
  TraceLines(const TraceLines&) = delete;
  TraceLines& operator=(const TraceLines&) = delete;

  // The lines so far, which are then forgotten.
  std::vector<Line> Take() {
    std::lock_guard<os::Mutex> lock(mu_);
    std::vector<Line> out;
    out.swap(lines_);
    return out;
  }
  std::vector<std::string> TakeTexts() {
    std::vector<std::string> out;
    for (Line& l : Take()) out.push_back(std::move(l.text));
    return out;
  }

 private:
  static void Observe(UINT32 type, const char* text) {
    TraceLines* self = instance_;
    if (self == nullptr) return;
    std::lock_guard<os::Mutex> lock(self->mu_);
    self->lines_.push_back(Line{type, text});
  }

  static inline TraceLines* instance_ = nullptr;
  tTRACE_OBSERVER* previous_;
  os::Mutex mu_;
  std::vector<Line> lines_;
};
