// The session's permission set: filled at consent, grown by permission
// answers, never shrunk. Any thread may use it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tovc::session {

class permSet {
 public:
  bool Has(const std::string& name) const;
  // A copy sorted in ascending byte order.
  std::vector<std::string> List() const;
  void add(const std::string& name);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> p_;  // in the order granted, no duplicates
};

}  // namespace tovc::session
