// Numbers a file's samples or ornaments in the order a conversion first uses them: the first
// file number met becomes module number 1, the next 2, and so on up to a limit; numbers met
// after that get 0 (none).
#pragma once

#include <array>
#include <vector>

namespace nebrix {

class TUseOrderNumbering {
 public:
  static constexpr int kMaxFileNumbers = 64;

  explicit TUseOrderNumbering(int limit) : limit_(limit) { number_.fill(-1); }

  // The module number of file number fileNumber (0..63); 0 once the limit is reached.
  int Map(int fileNumber) {
    if (fileNumber < 0 || fileNumber >= kMaxFileNumbers) return 0;
    int& m = number_[fileNumber];
    if (m < 0) {
      if (static_cast<int>(order_.size()) < limit_) {
        order_.push_back(fileNumber);
        m = static_cast<int>(order_.size());
      } else {
        m = 0;
      }
    }
    return m;
  }
  // File number of module number 1..Count().
  int FileNumber(int moduleNumber) const { return order_[moduleNumber - 1]; }
  int Count() const { return static_cast<int>(order_.size()); }
  // File numbers by module number - 1.
  const std::vector<int>& Order() const { return order_; }

 private:
  int limit_;
  std::array<int, kMaxFileNumbers> number_;
  std::vector<int> order_;
};

}  // namespace nebrix
