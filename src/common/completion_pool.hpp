#pragma once
// Runs tasks on a bounded number of threads and hands their results to the
// calling thread in the order in which they complete. Every task runs, even
// after another one has failed; all threads have ended when
// run_in_completion_order returns or throws the first failure.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavik {

template <typename Result>
void run_in_completion_order(std::size_t workers, std::vector<std::function<Result()>> tasks,
                             const std::function<void(Result&&)>& on_result) {
  if (tasks.empty()) return;
  if (workers == 0) workers = 1;
  if (workers > tasks.size()) workers = tasks.size();

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Result> done;
  std::exception_ptr failure;
  std::size_t next = 0;
  std::size_t finished = 0;

  auto work = [&] {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(mutex);
        if (next >= tasks.size()) return;
        index = next++;
      }
      std::optional<Result> result;
      std::exception_ptr error;
      try {
        result.emplace(tasks[index]());
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        if (error && !failure) failure = error;
        if (result) done.push_back(std::move(*result));
        ++finished;
      }
      ready.notify_one();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);

  // Every started task has finished and no further one will start.
  auto all_ended = [&] { return finished == tasks.size(); };
  std::exception_ptr callback_failure;
  std::unique_lock lock(mutex);
  for (;;) {
    ready.wait(lock, [&] { return !done.empty() || all_ended(); });
    while (!done.empty()) {
      Result r = std::move(done.front());
      done.pop_front();
      lock.unlock();
      if (!callback_failure) {
        try {
          on_result(std::move(r));
        } catch (...) {
          callback_failure = std::current_exception();
        }
      }
      lock.lock();
    }
    if (all_ended()) break;
  }
  lock.unlock();
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  if (callback_failure) std::rethrow_exception(callback_failure);
}

}  // namespace tavik
