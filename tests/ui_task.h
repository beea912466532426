#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "include/cef_task.h"

// Runs `task` on the browser process's UI thread after `delayMs`.
inline void PostUi(std::function<void()> task, int64_t delayMs = 0) {
  class Task : public CefTask {
   public:
    explicit Task(std::function<void()> function) : run(std::move(function)) {}
    void Execute() override { run(); }

   private:
    std::function<void()> run;
    IMPLEMENT_REFCOUNTING(Task);
  };
  CefPostDelayedTask(TID_UI, new Task(std::move(task)), delayMs);
}
