// Bytes that requests hold in memory at once (upload bodies and every copy
// made of them), against one limit, so memory stays bounded however many
// clients post together. A request takes a Share and adds to it before it
// allocates; the share gives its bytes back when it goes.
//
// Threads: any; the count is atomic. A Share is used by one thread at a
// time.
#ifndef SERVICE_BYTE_BUDGET_H_
#define SERVICE_BYTE_BUDGET_H_

#include <atomic>
#include <cstdint>
#include <memory>

class ByteBudget {
 public:
  explicit ByteBudget(int64_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  class Share {
   public:
    explicit Share(ByteBudget* budget) : budget_(budget) {}
    ~Share() { budget_->held_.fetch_sub(bytes_); }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    // False when the budget would pass its limit (nothing is then added).
    bool Add(int64_t bytes);
    // Gives back bytes this share no longer holds (at most what it holds).
    void Release(int64_t bytes);
    int64_t bytes() const { return bytes_; }

   private:
    ByteBudget* budget_;
    int64_t bytes_ = 0;
  };

  std::shared_ptr<Share> NewShare() { return std::make_shared<Share>(this); }
  int64_t held() const { return held_.load(); }
  int64_t limit() const { return limit_; }

 private:
  const int64_t limit_;
  std::atomic<int64_t> held_{0};
};

inline bool ByteBudget::Share::Add(int64_t bytes) {
  if (budget_->held_.fetch_add(bytes) + bytes > budget_->limit_) {
    budget_->held_.fetch_sub(bytes);
    return false;
  }
  bytes_ += bytes;
  return true;
}

inline void ByteBudget::Share::Release(int64_t bytes) {
  if (bytes > bytes_)
    bytes = bytes_;
  bytes_ -= bytes;
  budget_->held_.fetch_sub(bytes);
}

#endif  // SERVICE_BYTE_BUDGET_H_
