// session_password.cc: reads the session password setting.
#include "session_password.h"

#include <cstdlib>
#include <cstring>

#include "tabengine.h"

#ifndef ZAMTABLE_SESSION_PASSWORD
#error "ZAMTABLE_SESSION_PASSWORD must be set by the build"
#endif

namespace zt {

// The environment is read anew on each call, so the variable must stay unchanged from PDXSTART to
// PDXSTOP.
const char *sessionPassword() {
  const char *configured = std::getenv("ZAMTABLE_SESSION_PASSWORD");
  return configured ? configured : ZAMTABLE_SESSION_PASSWORD;
}

bool sessionPasswordFits() {
  // Counting one past the limit is enough to tell a longer password.
  return ::strnlen(sessionPassword(), TE_MAX_PASSWORD_LENGTH + 1) <= TE_MAX_PASSWORD_LENGTH;
}

}  // namespace zt
