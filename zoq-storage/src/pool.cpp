/*
 * Runs database jobs on a bounded set of worker threads, each holding at most one connection at a
 * time. A submitted job enters a first-in, first-out queue, passes under the mutex to an idle or
 * newly started worker, and runs there with the lock released, given either the connection or an
 * error. A separate reaper thread fails jobs that queue too long and retires connections that are
 * idle or old. The threads keep the core's memory alive, while the Owner behind the Pool handles
 * decides when it closes.
 */
#include "zoq/storage/pool.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "zoq/base/log.hpp"

namespace zoq::storage {

using Clock = std::chrono::steady_clock;

namespace detail {

// Rethrows the stored exception to learn its type; one not derived from std::exception has no text
// to pass on and gets a fixed message.
StorageError job_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return StorageError::database(std::string("database job failed: ") + e.what());
  } catch (...) {
    return StorageError::database("database job failed");
  }
}

namespace {

StorageError pool_closed() { return StorageError::database("attempted to acquire a connection on a closed pool"); }

struct QueuedJob {
  PoolJob fn;
  // Start of both measures of waiting: the reaper's acquire timeout and the slow acquisition
  // warning.
  Clock::time_point enqueued;
};

struct Worker {
  std::condition_variable wake;
  std::optional<QueuedJob> job;  // handed over under the core's mutex
  bool stop = false;
  Clock::time_point opened_at{};
  Clock::time_point idle_since{};
};

}  // namespace

// Everything below is guarded by `mutex_`. Worker and reaper threads are
// detached and each hold a reference to the core, so the last one out frees
// it; `close` waits until every connection is closed before it returns.
class PoolCore : public std::enable_shared_from_this<PoolCore> {
 public:
  PoolCore(ConnectionSettings connection, PoolSettings settings)
      : connection_(std::move(connection)), settings_(settings) {}

  // Kept out of the constructor because shared_from_this works only once a shared_ptr owns the
  // core. The flag is set before the thread exists, so a close that comes early still waits for
  // the reaper.
  void start_reaper() {
    reaper_running_ = true;
    std::thread([self = shared_from_this()] { self->reap(); }).detach();
  }

  void submit(PoolJob fn) {
    std::unique_lock lock(mutex_);
    if (closed_) {
      lock.unlock();
      // Runs on the caller's thread with the lock released, so the job may call back into the
      // pool.
      fn(std::unexpected(pool_closed()));
      return;
    }
    waiting_.push_back(QueuedJob{std::move(fn), Clock::now()});
    dispatch_locked();
    // The reaper may be asleep for up to an hour and must work out its deadline again with this
    // job in the queue.
    reaper_wake_.notify_one();
  }

  PoolStatus status() {
    std::lock_guard lock(mutex_);
    return PoolStatus{open_, idle_.size(), waiting_.size()};
  }

  const ConnectionSettings& connection_settings() const { return connection_; }

  void close() {
    // Queued jobs are moved out under the lock and failed after it is released, since their code
    // may re-enter the pool.
    std::deque<QueuedJob> abandoned;
    {
      std::unique_lock lock(mutex_);
      if (closed_) return;
      closed_ = true;
      abandoned.swap(waiting_);
      idle_.clear();
      for (auto& worker : workers_) {
        worker->stop = true;
        worker->wake.notify_one();
      }
      reaper_wake_.notify_one();
    }
    for (auto& job : abandoned) job.fn(std::unexpected(pool_closed()));
    std::unique_lock lock(mutex_);
    // A job that dropped the last handle runs on a worker: that worker ends
    // after its job, so it is not waited for.
    // Likewise a timed-out job's captures can drop it on the reaper.
    const std::size_t self = current_core() == this ? 1 : 0;
    const bool on_reaper = current_reaper() == this;
    // With three connections open, a close called from one of this pool's own workers returns once
    // open_ has fallen to 1; called from any other thread it waits for 0.
    drained_.wait(lock, [&] { return open_ <= self && (on_reaper || !reaper_running_); });
  }

 private:
  // Names the core this thread works for, and is null on threads that are not workers. A worker of
  // a different pool therefore does not match in close and waits in full.
  static PoolCore*& current_core() {
    thread_local PoolCore* core = nullptr;
    return core;
  }
  static PoolCore*& current_reaper() {
    thread_local PoolCore* core = nullptr;
    return core;
  }

  // Call with mutex_ held. Pairs queued jobs with workers, oldest job first, until the queue is
  // empty or all connections are busy at the limit.
  void dispatch_locked() {
    while (!waiting_.empty()) {
      Worker* worker = nullptr;
      if (!idle_.empty()) {
        worker = idle_.back();  // the most recently used connection is the warmest
        idle_.pop_back();
      } else if (open_ < settings_.max_connections) {
        // The list of unique_ptr keeps each Worker at a fixed address, which idle_ and the thread
        // rely on. The new thread blocks on mutex_ until the caller lets go, and by then its job
        // is in place.
        workers_.push_back(std::make_unique<Worker>());
        worker = workers_.back().get();
        ++open_;
        std::thread([self = shared_from_this(), worker] { self->serve(worker); }).detach();
      } else {
        return;
      }
      worker->job = std::move(waiting_.front());
      waiting_.pop_front();
      worker->wake.notify_one();
    }
  }

  void serve(Worker* worker) {
    current_core() = this;
    std::unique_ptr<Connection> connection;
    std::unique_lock lock(mutex_);
    for (;;) {
      worker->wake.wait(lock, [&] { return worker->job.has_value() || worker->stop; });
      if (worker->stop) break;
      QueuedJob job = std::move(*worker->job);
      worker->job.reset();
      const Clock::time_point opened_at = worker->opened_at;
      lock.unlock();

      // Past its lifetime a connection is replaced instead of reused; an idle
      // one is tested first.
      if (connection && (Clock::now() - opened_at >= settings_.max_lifetime || !connection->ping())) {
        connection.reset();
      }
      std::optional<StorageError> failure;
      bool opened = false;
      if (!connection) {
        auto result = Connection::open(connection_);
        if (result) {
          connection = std::move(*result);
          opened = true;
          if (connection->journal_mode() != "wal" && !journal_reported_.exchange(true))
            ZOQ_LOG(log::Level::Warn, kPoolLogTarget, "database does not use write-ahead logging",
                    {"journal_mode", connection->journal_mode()});
        } else {
          failure = std::move(result).error();
        }
      }
      // Measured from queueing, so it includes the time spent opening or testing the connection.
      const auto waited = Clock::now() - job.enqueued;
      if (!failure && waited > settings_.slow_acquire) {
        ZOQ_LOG(log::Level::Warn, kPoolLogTarget, "slow connection acquisition",
                {"elapsed_us", static_cast<std::uint64_t>(
                                   std::chrono::duration_cast<std::chrono::microseconds>(waited).count())});
      }
      if (failure) {
        job.fn(std::unexpected(std::move(*failure)));
      } else {
        job.fn(connection.get());
      }
      job.fn = nullptr;  // captured state dies outside the lock

      lock.lock();
      if (opened) worker->opened_at = Clock::now();
      // A failed open ends this worker instead of parking it without a connection.
      if (!connection || closed_ || worker->stop) break;
      if (!waiting_.empty()) {
        // The next job is taken straight from the queue; the wait at the top of the loop then
        // returns at once because job is set.
        worker->job = std::move(waiting_.front());
        waiting_.pop_front();
        continue;
      }
      worker->idle_since = Clock::now();
      idle_.push_back(worker);
      reaper_wake_.notify_one();
    }
    // No raw pointer may stay in idle_ once the Worker is freed below.
    std::erase(idle_, worker);
    lock.unlock();
    connection.reset();  // closed on its own thread, before it stops counting
    lock.lock();
    workers_.remove_if([worker](const auto& w) { return w.get() == worker; });
    --open_;
    // The freed slot may serve a queued job: at a limit of 1, a failed open takes open_ from 1 to
    // 0 and a new worker starts for the next job.
    if (!closed_) dispatch_locked();
    drained_.notify_all();
  }

  void reap() {
    current_reaper() = this;
    std::unique_lock lock(mutex_);
    while (!closed_) {
      const auto now = Clock::now();
      auto next = now + std::chrono::hours(1);
      std::vector<QueuedJob> expired;
      // Jobs are stamped under the lock, so the front is the oldest and the scan can stop at the
      // first fresh one. With a 30 s timeout, jobs queued at 0 s and 20 s and a time of 31 s, the
      // first expires and the next wake-up is due at 50 s.
      while (!waiting_.empty() && now - waiting_.front().enqueued >= settings_.acquire_timeout) {
        expired.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
      }
      if (!waiting_.empty()) next = std::min(next, waiting_.front().enqueued + settings_.acquire_timeout);
      for (auto it = idle_.begin(); it != idle_.end();) {
        Worker* worker = *it;
        // Whichever limit comes first: idle since 100 s with a 10 s timeout gives 110, opened at
        // 50 s with a 55 s lifetime gives 105, so 105 is used.
        const auto deadline = std::min(worker->idle_since + settings_.idle_timeout, worker->opened_at + settings_.max_lifetime);
        if (deadline <= now) {
          worker->stop = true;
          worker->wake.notify_one();
          it = idle_.erase(it);
        } else {
          next = std::min(next, deadline);
          ++it;
        }
      }
      if (!expired.empty()) {
        lock.unlock();
        for (auto& job : expired) job.fn(std::unexpected(StorageError::database(kPoolTimedOut)));
        expired.clear();
        lock.lock();
        // The queue and closed_ may have changed while the lock was released, so everything is
        // examined again before sleeping.
        continue;
      }
      reaper_wake_.wait_until(lock, next);
    }
    reaper_running_ = false;
    drained_.notify_all();
  }

  const ConnectionSettings connection_;
  const PoolSettings settings_;
  std::mutex mutex_;
  std::condition_variable reaper_wake_;
  std::condition_variable drained_;
  std::deque<QueuedJob> waiting_;
  std::vector<Worker*> idle_;
  std::list<std::unique_ptr<Worker>> workers_;
  std::size_t open_ = 0;
  bool closed_ = false;
  bool reaper_running_ = false;
  // Set, outside the lock, by the first connection opened in another mode
  // than WAL: one warning for the pool, not one per connection.
  std::atomic<bool> journal_reported_ = false;
};

}  // namespace detail

// The threads hold the core but not the Owner, so the Owner can die while they still run, and its
// destructor is what tells them to stop.
struct Pool::Owner {
  std::shared_ptr<detail::PoolCore> core;
  ~Owner() {
    if (core) core->close();
  }
};

std::expected<Pool, StorageError> Pool::open(ConnectionSettings connection, PoolSettings settings) {
  auto core = std::make_shared<detail::PoolCore>(std::move(connection), settings);
  core->start_reaper();
  auto owner = std::make_shared<Owner>();
  owner->core = core;
  Pool pool(std::move(owner));
  // The first connection opens now, so a bad file fails here; it then waits idle.
  ZOQ_TRY(pool.call([](Connection&) -> std::expected<void, StorageError> { return {}; }));
  return pool;
}

void Pool::submit(detail::PoolJob job) const { owner_->core->submit(std::move(job)); }
PoolStatus Pool::status() const { return owner_->core->status(); }
const ConnectionSettings& Pool::connection_settings() const { return owner_->core->connection_settings(); }

}  // namespace zoq::storage
