#include "base/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>

#include "error/os_error.h"

namespace kavrin {

namespace {

// The live mappings, read by the SIGBUS handler. Slots are claimed and freed
// with atomics only, so the handler never waits on a lock a faulting thread
// might hold.
enum SlotState : int { FREE, CLAIMED, LIVE };

struct Slot {
  std::atomic<int> state{FREE};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::size_t> length{0};  // whole pages
  std::atomic<bool> damaged{false};
};

constexpr std::size_t SLOT_COUNT = 64;
std::array<Slot, SLOT_COUNT> slots;

std::size_t page_size = 4096;
struct sigaction previous_action {};
std::once_flag handler_installed;

// What would have happened without this handler: the previous handler runs,
// or the process dies of the signal.
void pass_on(int sig, siginfo_t* info, void* context) {
  const bool sent = info == nullptr || info->si_code <= 0;
  const auto handler = previous_action.sa_handler;
  if (handler == SIG_IGN && sent) return;
  if (handler == SIG_DFL || handler == SIG_IGN) {
    // The kernel does not let a fault be ignored either.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    // A fault comes back when the instruction repeats; a sent signal is
    // delivered again once this handler returns (it is blocked until then).
    if (sent) ::raise(sig);
    return;
  }
  if (previous_action.sa_flags & SA_SIGINFO) {
    previous_action.sa_sigaction(sig, info, context);
  } else {
    handler(sig);
  }
}

void on_bus_error(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // Only a fault the kernel raised has an address; a sent SIGBUS passes on.
  if (info != nullptr && info->si_code > 0) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
      if (slot.state.load(std::memory_order_acquire) != LIVE) continue;
      const std::uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
      if (address < begin || address - begin >= slot.length.load(std::memory_order_relaxed)) continue;
      void* page = reinterpret_cast<void*>(address & ~(static_cast<std::uintptr_t>(page_size) - 1));
      // The page the file cannot give becomes a zero page; the faulting read
      // repeats on return and sees zeros.
      if (::mmap(page, page_size, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED) break;
      slot.damaged.store(true, std::memory_order_relaxed);
      errno = saved_errno;
      return;
    }
  }
  pass_on(sig, info, context);
  errno = saved_errno;
}

// Installed on the first mapping, after the sanitizers' own start-up
// handlers, which it then calls for every fault that is not its own.
void install_handler() {
  page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  ::sigaction(SIGBUS, nullptr, &previous_action);
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

int claim_slot(void* map, std::size_t size) {
  for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
    int expected = FREE;
    if (!slots[i].state.compare_exchange_strong(expected, CLAIMED, std::memory_order_acquire)) continue;
    slots[i].begin.store(reinterpret_cast<std::uintptr_t>(map), std::memory_order_relaxed);
    slots[i].length.store((size + page_size - 1) / page_size * page_size, std::memory_order_relaxed);
    slots[i].damaged.store(false, std::memory_order_relaxed);
    slots[i].state.store(LIVE, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

MappedFile::MappedFile(int fd, std::size_t size, const std::string& path) {
  if (size == 0) return;
  std::call_once(handler_installed, install_handler);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) throw OsError(errno, path);
  const int slot = claim_slot(map, size);
  if (slot < 0) {
    // Unguarded, a truncation would end the process: refuse instead.
    ::munmap(map, size);
    throw OsError(EMFILE, path);
  }
  map_ = map;
  size_ = size;
  slot_ = slot;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      slot_(std::exchange(other.slot_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    map_ = std::exchange(other.map_, nullptr);
    size_ = std::exchange(other.size_, 0);
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() noexcept {
  if (map_ == nullptr) return;
  // Out of the table first: the addresses may be reused by the next mapping.
  slots[static_cast<std::size_t>(slot_)].state.store(FREE, std::memory_order_release);
  ::munmap(map_, size_);
  map_ = nullptr;
  size_ = 0;
  slot_ = -1;
}

std::string_view MappedFile::bytes() const {
  if (map_ == nullptr) return {};
  return {static_cast<const char*>(map_), size_};
}

bool MappedFile::damaged() const {
  return slot_ >= 0 && slots[static_cast<std::size_t>(slot_)].damaged.load(std::memory_order_relaxed);
}

}  // namespace kavrin
