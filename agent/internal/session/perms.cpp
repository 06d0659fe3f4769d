/*
 * Keeps granted names in a vector under one mutex. add ignores duplicates, and List copies the
 * vector under the lock and sorts the copy outside it.
 */
#include "session/perms.h"

#include <algorithm>

namespace tovc::session {

bool permSet::Has(const std::string& name) const {
  std::lock_guard lock(mu_);
  return std::find(p_.begin(), p_.end(), name) != p_.end();
}

std::vector<std::string> permSet::List() const {
  std::vector<std::string> out;
  {
    std::lock_guard lock(mu_);
    out = p_;
  }
  std::sort(out.begin(), out.end());
  return out;
}

void permSet::add(const std::string& name) {
  std::lock_guard lock(mu_);
  if (std::find(p_.begin(), p_.end(), name) == p_.end()) p_.push_back(name);
}

}  // namespace tovc::session
